# The virtual-machine layer: a Debian kernel under QEMU, busybox init as process 1 and rc
# as the system's rc program, on x86_64, aarch64, armhf and riscv64, each in software
# emulation with its own kernel, busybox and rc. `make vm` boots the example system for a
# person to try.
#
#   make check-vm               all four architectures, one after another
#   make check-vm ARCH=aarch64  one of them
#   make vm [ARCH=riscv64]      the example system, on x86_64 unless ARCH names another, from
#                               disks kept between runs under its build directory's vm/
#   make vm-reset [ARCH=...]    takes those disks away: the next `make vm` makes them afresh
.PHONY: vm-setup check-vm vm vm-reset

ifeq ($(origin ARCH),command line)
VM_ARCHES := $(ARCH)
else
VM_ARCHES := $(ARCHES)
endif
VM_ARCH := $(firstword $(VM_ARCHES))

vm-setup: setup
	@scripts/vm-setup.sh $(VM_ARCHES)

check-vm: vm-setup
	@for arch in $(VM_ARCHES); do $(MAKE) --no-print-directory product ARCH=$$arch || exit 1; done
	tests/vm/run.sh $(foreach arch,$(VM_ARCHES),$(arch) $(call product_dir,$(arch)))

vm: setup
	@scripts/vm-setup.sh $(VM_ARCH)
	@$(MAKE) --no-print-directory product ARCH=$(VM_ARCH)
	@scripts/vm.sh $(VM_ARCH) $(call product_dir,$(VM_ARCH))

vm-reset:
	@scripts/vm.sh --reset $(VM_ARCH) $(call product_dir,$(VM_ARCH))
