include $(sort $(wildcard $(BR2_EXTERNAL_RC_BOOT_PATH)/package/*/*.mk))
