# The front door: `make run` and `make test`. Both install what is missing first.

WERROR := $(if $(CI),ON,OFF)
PLAN := res/test.ini

.PHONY: run test deps build-default build-asan

run: build-default
	build/default/bin/brenkor_plan $(PLAN) || true
	scripts/run-station

test: build-default build-asan
	ctest --preset default
	ctest --preset asan

deps:
	scripts/install-deps

build-default build-asan: build-%: deps
	cmake --preset $* -DBRENKOR_WARNINGS_AS_ERRORS=$(WERROR)
	cmake --build --preset $*
