# A small stand-in for the part of Buildroot's package infrastructure that the br2-external
# tree in packaging/buildroot/ uses, to run its make logic with Debian's cross compilers:
#
#   make -f tests/buildroot/stand-in.mk ARCH=aarch64 OUT=DIR [INIT=busybox|sysv]
#
# What it keeps of Buildroot: the BR2_* options the package depends on, the TARGET_*
# toolchain variables with flags of the kind Buildroot passes, the local site method (the
# source tree copied into the package's build directory), and generic-package's steps as
# rules on stamp files in that directory, so that $(@D) in the commands is the build
# directory: extract, build, install to TARGET_DIR, then the target-finalize hooks.
# scripts/check-buildroot.sh runs it and looks at the result.
ARCH ?= x86_64
OUT  ?= build-buildroot/$(ARCH)
INIT ?= busybox

BR2_EXTERNAL_RC_BOOT_PATH := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))/../../packaging/buildroot)
BUILD_DIR  := $(abspath $(OUT))/build
TARGET_DIR := $(abspath $(OUT))/target
BR2_USE_MMU := y
BR2_INSTALL_LIBSTDCPP := y
BR2_TOOLCHAIN_GCC_AT_LEAST_10 := y
BR2_INIT_BUSYBOX := $(if $(filter busybox,$(INIT)),y)
BR2_INIT_SYSV := $(if $(filter sysv,$(INIT)),y)

TARGET_CROSS_x86_64  := x86_64-linux-gnu-
TARGET_CROSS_aarch64 := aarch64-linux-gnu-
TARGET_CROSS_armhf   := arm-linux-gnueabihf-
TARGET_CROSS_riscv64 := riscv64-linux-gnu-
TARGET_CROSS    := $(TARGET_CROSS_$(ARCH))
TARGET_CXX      := $(TARGET_CROSS)g++
TARGET_STRIP    := $(TARGET_CROSS)strip
TARGET_CPPFLAGS := -D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64
TARGET_CXXFLAGS := $(TARGET_CPPFLAGS) -Os -g0 -D_FORTIFY_SOURCE=1
TARGET_LDFLAGS  := -Wl,-z,relro -Wl,-z,now
TARGET_MAKE_ENV := PATH="$(PATH)"
INSTALL := install

# Buildroot's UPPERCASE: the variable prefix of a package name.
uppercase = $(shell echo '$(1)' | tr 'a-z-' 'A-Z_')
# The package's name: the directory of the file that calls generic-package, as Buildroot's
# pkgname has it.
pkgname = $(lastword $(subst /, ,$(dir $(lastword $(MAKEFILE_LIST)))))

define stand-in-package # NAME, PREFIX
$(2)_DIR := $(BUILD_DIR)/$(1)-$$($(2)_VERSION)

$$($(2)_DIR)/.stamp_extracted:
	rm -rf $$(@D)
	mkdir -p $$(@D)
	tar -C $$($(2)_SITE) --exclude=./.git --exclude=./.cache --exclude='./build*' -c . | \
		tar -x -C $$(@D)
	touch $$@

$$($(2)_DIR)/.stamp_built: $$($(2)_DIR)/.stamp_extracted
	$$($(2)_BUILD_CMDS)
	touch $$@

$$($(2)_DIR)/.stamp_target_installed: $$($(2)_DIR)/.stamp_built
	$$($(2)_INSTALL_TARGET_CMDS)
	touch $$@

target-finalize: $$($(2)_DIR)/.stamp_target_installed
	$$(foreach hook,$$($(2)_TARGET_FINALIZE_HOOKS),$$(call $$(hook))$$(newline))
endef

define newline


endef

generic-package = $(call stand-in-package,$(pkgname),$(call uppercase,$(pkgname)))

.PHONY: target-finalize
target-finalize:

include $(BR2_EXTERNAL_RC_BOOT_PATH)/external.mk
