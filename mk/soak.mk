# The respawn soak for longer than make check runs it: 128 supervised services left to
# respawn for SOAK_SECONDS, then a shutdown.
SOAK_SECONDS ?= 60

.PHONY: soak

soak: setup build
	SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/sandbox_tests --gtest_filter='SoakTest.*'
