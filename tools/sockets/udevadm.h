#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sockets/udev_db.h"

// udev, reached only through the udevadm program: for root always the system's
// (/usr/bin/udevadm); for other users BRENKOR_UDEVADM when set, else udevadm on PATH.

// Runs udevadm with the arguments; its standard output, or nullopt with a message for people
// in *error when it cannot be run or fails.
std::optional<std::string> RunUdevadm(const std::vector<std::string>& args, std::string* error);

// The devices of udev's database now (`udevadm info --export-db`).
std::optional<std::vector<sockets::UdevDevice>> UdevDevices(std::string* error);
