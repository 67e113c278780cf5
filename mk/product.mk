# The product for one architecture: `make` (or `make product`) builds build/rc for x86-64,
# `make ARCH=aarch64` (armhf, riscv64) builds build-ARCH/rc; the rules are in
# mk/programs.make. `make products` builds every architecture and shows the sizes.
ARCH ?= x86_64
ARCHES := x86_64 aarch64 armhf riscv64
# Where the product of an architecture goes: $(BUILD) for x86_64, build-ARCH for the others.
product_dir = $(if $(filter x86_64,$(1)),$(BUILD),build-$(1))
OUT := $(call product_dir,$(ARCH))

.PHONY: product products

product:
	@$(MAKE) --no-print-directory -f mk/programs.make ARCH=$(ARCH) OUT=$(OUT)

products:
	@for arch in $(ARCHES); do $(MAKE) --no-print-directory product ARCH=$$arch || exit 1; done
	@ls -l $(foreach arch,$(ARCHES),$(call product_dir,$(arch))/rc*)

# Every architecture's product static, stripped and small (rc at most 36 KiB); a build system's own
# toolchain used as given.
.PHONY: check-product
check-product: products
	scripts/check-product.sh "$(MAKE)"

# Each architecture's product built by the README's command in a fresh clone of this
# checkout, from an empty cache, with nothing written outside the clone; then offline with
# MUSL=DIR (scripts/check-fresh.sh). ARCH=aarch64 (and so on) builds that one only.
ifeq ($(origin ARCH),command line)
FRESH_ARCHES := $(ARCH)
else
FRESH_ARCHES := aarch64 armhf riscv64 x86_64
endif

.PHONY: check-fresh
check-fresh:
	scripts/check-fresh.sh "$(MAKE)" $(FRESH_ARCHES)
