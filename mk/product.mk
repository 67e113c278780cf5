# The product for one architecture: `make` (or `make product`) builds build/rc for x86-64,
# `make ARCH=aarch64` (armhf, riscv64) builds build-ARCH/rc; the rules are in
# mk/programs.make. `make products` builds every architecture and shows the sizes.
ARCH ?= x86_64
ARCHES := x86_64 aarch64 armhf riscv64
ifeq ($(ARCH),x86_64)
OUT := $(BUILD)
else
OUT := build-$(ARCH)
endif

.PHONY: product products

product:
	@$(MAKE) --no-print-directory -f mk/programs.make ARCH=$(ARCH) OUT=$(OUT)

products:
	@for arch in $(ARCHES); do $(MAKE) --no-print-directory product ARCH=$$arch || exit 1; done
	@ls -l $(BUILD)/rc* $(addsuffix /rc*,$(addprefix build-,$(filter-out x86_64,$(ARCHES))))

# Every architecture's product static, stripped and small (rc at most 64 KiB); a build system's own
# toolchain used as given.
.PHONY: check-product
check-product: products
	scripts/check-product.sh "$(MAKE)"

CHECK_TARGETS += check-product
