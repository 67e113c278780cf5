# Only the seam's forwarding half calls mount, umount2, swapoff, kill, reboot, sync and
# sethostname directly.
.PHONY: check-seam
check-seam:
	scripts/check-seam.sh

CHECK_TARGETS += check-seam
