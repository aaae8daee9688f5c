# The front door: `make run` and `make test`. Both install what is missing first.

WERROR := $(if $(CI),ON,OFF)
PLAN := res/test.ini
# Stations run at once by `make run`, one per socket, each against a simulated card of its own.
SOCKETS := 1

# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS := 60

.PHONY: run test tsan soak fuzz deps build-default build-default-suite build-asan build-tsan build-fuzz

run: build-default
	build/default/bin/brenkor_plan $(PLAN) || true
	scripts/run-station --sockets $(SOCKETS)

# The suite builds no benchmarks (make soak and bench/ runs by hand build them): a minute less.
test: build-default-suite build-asan
	ctest --preset default
	ctest --preset asan

# Every fuzz target (libFuzzer, clang, AddressSanitizer and UndefinedBehaviorSanitizer) for
# FUZZ_SECONDS each; what it finds stays in build/fuzz/corpus, crashes in build/fuzz/artifacts.
fuzz: build-fuzz
	scripts/fuzz --seconds $(FUZZ_SECONDS)

# The threaded test programs under ThreadSanitizer; not part of `test`, too slow on two cores.
tsan: build-tsan
	ctest --preset tsan

# A long run of the built station in loop mode against cardsim, about 7 s a pass; not part of
# `test`. The table of samples is kept in build/default/soak.txt.
SOAK_PASSES := 300
SOAK_SAMPLE_SECONDS := 60

soak: build-default
	build/default/bin/bench_soak --passes $(SOAK_PASSES) --sample-seconds $(SOAK_SAMPLE_SECONDS)

deps:
	scripts/install-deps

build-default build-asan build-tsan build-fuzz: build-%: deps
	cmake --preset $* -DBRENKOR_WARNINGS_AS_ERRORS=$(WERROR) $(if $(filter default,$*),-DBRENKOR_BUILD_BENCHMARKS=ON)
	cmake --build --preset $*

build-default-suite: deps
	cmake --preset default -DBRENKOR_WARNINGS_AS_ERRORS=$(WERROR) -DBRENKOR_BUILD_BENCHMARKS=OFF
	cmake --build --preset default
