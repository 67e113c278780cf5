# Only the seam's forwarding half refers to mount, umount2, swapoff, ioctl, kill, reboot,
# sync and sethostname: read from the undefined symbols of the x86-64 product's objects.
.PHONY: check-seam
check-seam:
	@$(MAKE) --no-print-directory product ARCH=x86_64
	scripts/check-seam.sh $(BUILD)/obj

# Under `make -j check` the seam check waits for the test build, so that two builds never
# run in the same build directory at once.
ifneq ($(filter check,$(MAKECMDGOALS)),)
check-seam: check-tests
endif
