# The front door: `make run`, `make test` (every day) and `make check` (what CI runs). Each
# installs what is missing first.

WERROR := $(if $(CI),ON,OFF)
PLAN := res/test.ini
# Stations run at once by `make run`, one per socket, each against a simulated card of its own.
SOCKETS := 1

# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS := 60

# What `make run` starts; `make test` builds them too, in the same folder and configuration.
RUN_PROGRAMS := brenkor_test GPRS cardsim brenkor_results brenkor_line brenkor_plan

.PHONY: run test check asan tsan soak fuzz benchmarks deps configure-default build-default \
	build-asan build-tsan build-fuzz

run: configure-default
	cmake --build --preset default --target $(RUN_PROGRAMS)
	build/default/bin/brenkor_plan $(PLAN) || true
	scripts/run-station --sockets $(SOCKETS)

# One build and every test in it.
test: build-default
	ctest --preset default

# The suite, then every test again with the code under test built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded programs under ThreadSanitizer.
check: test asan tsan

asan: build-asan
	ctest --preset asan

tsan: build-tsan
	ctest --preset tsan

# Every fuzz target (libFuzzer, clang, AddressSanitizer and UndefinedBehaviorSanitizer) for
# FUZZ_SECONDS each; what it finds stays in build/fuzz/corpus, crashes in build/fuzz/artifacts.
fuzz: build-fuzz
	scripts/fuzz --seconds $(FUZZ_SECONDS)

benchmarks: configure-default
	cmake --build --preset default --target benchmarks

# A long run of the built station in loop mode against cardsim, about 7 s a pass; not part of
# `check`. The table of samples is kept in build/default/soak.txt.
SOAK_PASSES := 300
SOAK_SAMPLE_SECONDS := 60

soak: configure-default
	cmake --build --preset default --target bench_soak
	build/default/bin/bench_soak --passes $(SOAK_PASSES) --sample-seconds $(SOAK_SAMPLE_SECONDS)

deps:
	scripts/install-deps

configure-default: deps
	cmake --preset default -DBRENKOR_WARNINGS_AS_ERRORS=$(WERROR)

build-default: configure-default
	cmake --build --preset default

build-asan build-tsan build-fuzz: build-%: deps
	cmake --preset $* -DBRENKOR_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build --preset $*
