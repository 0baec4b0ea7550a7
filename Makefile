# The two commands of the README: `make run` and `make test`. Both install what they need first.
JOBS ?= $(shell nproc)

.PHONY: setup build run test
setup:
	tools/setup.sh

build: setup
	cmake -S . -B build -DTIRVA_WERROR=ON
	cmake --build build -j$(JOBS)

run: build
	./build/tirva

test: setup
	JOBS=$(JOBS) tools/test.sh
