# Packages of rc for distributions and image builders (packaging/):
#
#   make deb [ARCH=amd64|arm64|armhf]   the Debian package rc-boot, from a clean export of
#                                       the tree, offline, into build-deb/
#   make check-deb                      the three packages built and checked, and the amd64
#                                       one installed and purged in a minimal Debian root
#   make check-buildroot                the br2-external package's make logic, through a
#                                       stand-in of Buildroot's infrastructure, on the four
#                                       architectures
#
# ARCH here is Debian's name of the architecture; the product's names are taken too.
DEB_ARCH = $(or $(patsubst x86_64,amd64,$(patsubst aarch64,arm64,$(ARCH))),amd64)

.PHONY: deb check-deb check-buildroot

deb:
	@scripts/setup-packaging.sh
	scripts/deb.sh $(DEB_ARCH)

check-deb:
	scripts/check-deb.sh

check-buildroot:
	scripts/check-buildroot.sh "$(MAKE)"
