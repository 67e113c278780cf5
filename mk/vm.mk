# The virtual-machine layer: a Debian kernel under QEMU, busybox init as process 1 and rc
# as the system's rc program. `make vm` boots the example system for a person to try.
.PHONY: vm-setup check-vm vm

vm-setup: setup
	@scripts/vm-setup.sh

check-vm: vm-setup build
	tests/vm/run.sh $(BUILD)

vm: vm-setup build
	@scripts/vm.sh $(BUILD)

CHECK_TARGETS += check-vm
