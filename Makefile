# rc: build, test and try it out. Every target that needs packages installs them first.
#
#   make                  the product: build/rc and build/rc-check, static against musl,
#                         stripped
#   make ARCH=aarch64     the same for arm64 (armhf, riscv64) in build-ARCH/
#   make build            the product and the test build (GoogleTest, against glibc)
#
# The product's rules are in mk/product.mk and mk/programs.make; further targets live in
# mk/*.mk, and each adds itself to CHECK_TARGETS when `make check` must run it.
BUILD    ?= build
BUSYBOX  := $(CURDIR)/.cache/busybox/bin/busybox
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DBUSYBOX=$(BUSYBOX)
ifeq ($(CI),true)
CMAKE_FLAGS += -DRC_WERROR=ON
endif

CHECK_TARGETS := check-tests

.PHONY: all build setup check check-tests demo clean

all: product

setup:
	@scripts/setup.sh build sandbox

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	@[ -f /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake ] || scripts/setup.sh build
	cmake --build $(BUILD) -j2
	@$(MAKE) --no-print-directory product ARCH=x86_64

# The product build and its two in-process and sandbox layers.
check-tests: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j2
	@$(MAKE) --no-print-directory product ARCH=x86_64
	scripts/check-static.sh $(BUILD)/rc
	scripts/check-static.sh $(BUILD)/rc-check
	cd $(BUILD) && ctest --output-on-failure

demo: setup build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*

-include mk/*.mk

# Listed last, so that every fragment has added its targets.
check: $(CHECK_TARGETS)
