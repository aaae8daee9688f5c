# The front door: `make run` and `make test`. Both install what is missing first.

WERROR := $(if $(CI),ON,OFF)
PLAN := res/test.ini
# Stations run at once by `make run`, one per socket, each against a simulated card of its own.
SOCKETS := 1

.PHONY: run test tsan deps build-default build-asan build-tsan

run: build-default
	build/default/bin/brenkor_plan $(PLAN) || true
	scripts/run-station --sockets $(SOCKETS)

test: build-default build-asan
	ctest --preset default
	ctest --preset asan

# The threaded test programs under ThreadSanitizer; not part of `test`, too slow on two cores.
tsan: build-tsan
	ctest --preset tsan

deps:
	scripts/install-deps

build-default build-asan build-tsan: build-%: deps
	cmake --preset $* -DBRENKOR_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build --preset $*
