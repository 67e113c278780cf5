# rc: build, test and try it out. Every target that needs packages installs them first.
BUILD    ?= build
BUSYBOX  := $(CURDIR)/.cache/busybox/bin/busybox
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DBUSYBOX=$(BUSYBOX)
ifeq ($(CI),true)
CMAKE_FLAGS += -DRC_WERROR=ON
endif

.PHONY: all build setup check test-unit test-sandbox demo clean

all: build

setup:
	@scripts/setup.sh build sandbox

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	@[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || scripts/setup.sh build
	cmake --build $(BUILD) -j2

check: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j2
	scripts/check-static.sh $(BUILD)/rc
	cd $(BUILD) && ctest --output-on-failure

demo: setup build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
