# The build contract of distributed testing frameworks such as OpenBench:
#   make -j EXE=name [CXX=compiler] [EVALFILE=network.nnue]
# builds the engine with CMake (the only build system; this file only drives
# it) and copies it to ./name. EVALFILE embeds that network instead of the
# default one. BUILD is the CMake build folder, TESTS=ON also configures the tests.
EXE ?= velmora
BUILD ?= build-make
TESTS ?= OFF
BUILD_TYPE ?= Release
EVALFILE ?=
JOBS ?= $(shell nproc)

# Make always defines CXX (as g++); pass it on only when the caller chose one.
ifneq ($(origin CXX),default)
COMPILER := -DCMAKE_CXX_COMPILER=$(CXX)
endif

.PHONY: all clean

# MAKEFLAGS is cleared so that the nested build takes -j from JOBS, not
# a bare "-j" without a job server.
all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVELMORA_TESTS=$(TESTS) $(COMPILER) \
	  -DVELMORA_EVALFILE="$(if $(EVALFILE),$(abspath $(EVALFILE)))"
	MAKEFLAGS= cmake --build $(BUILD) --target velmora -j $(JOBS)
	cp $(BUILD)/velmora $(EXE)

clean:
	rm -rf $(BUILD)
