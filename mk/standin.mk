# STAND-IN for the product build, until it lands: `make product ARCH=...` leaves a static
# rc in build/ (x86_64, the CMake build) or build-ARCH/ (aarch64, armhf, riscv64), built
# with Debian's cross compilers against glibc. This whole file goes when the real product
# build arrives; nothing else refers to what it defines but the target `product`.
ARCH ?= x86_64

STANDIN_SOURCES := $(wildcard src/core/*.cpp src/config/*.cpp src/services/*.cpp \
	src/system/*.cpp src/rc/*.cpp)
STANDIN_HEADERS := $(wildcard src/*/*.h)
STANDIN_CXX_aarch64 := aarch64-linux-gnu-g++
STANDIN_CXX_armhf   := arm-linux-gnueabihf-g++
STANDIN_CXX_riscv64 := riscv64-linux-gnu-g++

.PHONY: product

ifeq ($(ARCH),x86_64)
product: build
else ifneq ($(STANDIN_CXX_$(ARCH)),)
product: build-$(ARCH)/rc

build-$(ARCH)/rc: $(STANDIN_SOURCES) $(STANDIN_HEADERS)
	@. scripts/packages.sh \
		&& need_command $(STANDIN_CXX_$(ARCH)) g++-$(STANDIN_CXX_$(ARCH):-g++=) \
		&& install_missing product
	@mkdir -p $(@D)
	$(STANDIN_CXX_$(ARCH)) -std=c++20 -O2 -static -fno-exceptions -fno-rtti -Isrc \
		$(STANDIN_SOURCES) -o $@
else
product:
	@echo "product: unknown ARCH $(ARCH) (x86_64, aarch64, armhf or riscv64)" >&2; exit 1
endif
