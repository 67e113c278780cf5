# rc: build, test and try it out. Every target that needs packages installs them first.
#
#   make                  the product: build/rc and build/rc-check, static against musl,
#                         stripped
#   make ARCH=aarch64     the same for arm64 (armhf, riscv64) in build-ARCH/
#   make build            the product and the test build (GoogleTest, against glibc)
#   make check            every layer of CHECK_LAYERS below
#
# Both builds take their sources and their language and warning flags from the build
# description, src/build-description. The product's rules are in mk/product.mk and
# mk/programs.make; further targets live in mk/*.mk.
BUILD    ?= build
BUSYBOX  := $(CURDIR)/.cache/busybox/bin/busybox
NODE_EXPORTER := $(CURDIR)/.cache/node-exporter/usr/bin/prometheus-node-exporter
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Release -DBUSYBOX=$(BUSYBOX) -DNODE_EXPORTER=$(NODE_EXPORTER)
ifeq ($(CI),true)
CMAKE_FLAGS += -DRC_WERROR=ON
endif

# The layers of `make check`, each also a target of its own:
#   check-tests      the product, the test build, and the unit, sandbox, check and
#                    differential tests (here)
#   check-fuzz       every fuzz target for a short while (mk/fuzz.mk)
#   check-install    install and uninstall into a temporary DESTDIR (mk/install.mk)
#   lint             shellcheck, clang-format, clang-tidy, mandoc (mk/lint.mk)
#   check-deb        the Debian packages, built and installed (mk/packaging.mk)
#   check-buildroot  the Buildroot package on four architectures (mk/packaging.mk)
#   check-product    every architecture's programs; a given toolchain used as given
#                    (mk/product.mk)
#   check-fresh      every architecture built in a fresh clone from an empty cache, with
#                    nothing written outside the clone (mk/product.mk)
#   check-sanitize   the unit and sandbox tests under the sanitizers (mk/sanitize.mk)
#   check-seam       the dangerous calls only in the seam's object (mk/system.mk)
#   check-vm         rc booting under QEMU on four architectures (mk/vm.mk)
CHECK_LAYERS := check-tests check-fuzz check-install lint check-deb check-buildroot \
	check-product check-fresh check-sanitize check-seam check-vm

.PHONY: all build build-setup setup check check-tests demo clean

all: product

check: $(CHECK_LAYERS)

setup:
	@scripts/setup.sh build sandbox

build-setup:
	@scripts/setup.sh build

# The packages (CMake, GoogleTest) are there before the build is configured.
$(BUILD)/CMakeCache.txt: | build-setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j2
	@$(MAKE) --no-print-directory product ARCH=x86_64

check-tests: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j2
	@$(MAKE) --no-print-directory product ARCH=x86_64
	scripts/check-product.sh --built $(BUILD)
	cd $(BUILD) && ctest --output-on-failure

demo: setup build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*

-include mk/*.mk
