################################################################################
#
# rc-boot
#
################################################################################

RC_BOOT_VERSION = 0.1.0
# The repository this tree is part of.
RC_BOOT_SITE = $(BR2_EXTERNAL_RC_BOOT_PATH)/../..
RC_BOOT_SITE_METHOD = local
RC_BOOT_LICENSE = MIT
RC_BOOT_LICENSE_FILES = LICENSE

# With CXX given, rc's build uses the target toolchain exactly as given, with its flags,
# and adds only what the code needs and its size flags. rc links statically.
define RC_BOOT_BUILD_CMDS
	$(TARGET_MAKE_ENV) $(MAKE) -C $(@D) -f mk/programs.make OUT=$(@D)/br-build \
		CXX="$(TARGET_CXX)" CPPFLAGS="$(TARGET_CPPFLAGS)" \
		CXXFLAGS="$(TARGET_CXXFLAGS)" LDFLAGS="$(TARGET_LDFLAGS)" STRIP="$(TARGET_STRIP)"
endef

define RC_BOOT_INSTALL_TARGET_CMDS
	$(INSTALL) -D -m 0755 $(@D)/br-build/rc $(TARGET_DIR)/sbin/rc
	$(INSTALL) -D -m 0755 $(@D)/br-build/rc-check $(TARGET_DIR)/sbin/rc-check
endef

# At the end of the image build, when init's inittab is in place: rc at start and the stop
# entries of rc's example system, taken from the examples of this source.
define RC_BOOT_WIRE_INITTAB
	$(BR2_EXTERNAL_RC_BOOT_PATH)/package/rc-boot/wire-inittab.sh $(TARGET_DIR) \
		$(RC_BOOT_DIR)/examples $(if $(BR2_INIT_SYSV),sysv,busybox)
endef
RC_BOOT_TARGET_FINALIZE_HOOKS += RC_BOOT_WIRE_INITTAB

$(eval $(generic-package))
