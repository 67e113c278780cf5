# Installation with the usual conventions: `make install DESTDIR=/path/to/image PREFIX=/usr`.
#
#   $(SBINDIR)/rc                  the static executable, and no link under another name:
#                                  the mode comes from the arguments only, so a link called
#                                  shutdown would boot
#   $(SBINDIR)/rc-check            the configuration checker, static too
#   $(MANDIR)/man8/rc.8            the manual pages
#   $(MANDIR)/man8/rc-check.8
#   $(MANDIR)/man5/rc.conf.5
#   $(EXAMPLESDIR)/                the example system from examples/, modes kept
#
# For the rc of a system image, PREFIX=/usr (or SBINDIR=/sbin) puts the executable where
# init expects it. `make uninstall` with the same variables removes exactly these files and
# the example directories; directories shared with other programs (sbin, the manual
# sections) stay.
PREFIX      ?= /usr/local
SBINDIR     ?= $(PREFIX)/sbin
MANDIR      ?= $(PREFIX)/share/man
DOCDIR      ?= $(PREFIX)/share/doc/rc
EXAMPLESDIR ?= $(DOCDIR)/examples

INSTALL_EXAMPLE_FILES := $(shell cd examples && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
# Deepest first, so that each is empty by the time it is removed.
INSTALL_EXAMPLE_DIRS := $(shell cd examples && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r)

.PHONY: install uninstall check-install

install: product
	install -d "$(DESTDIR)$(SBINDIR)" "$(DESTDIR)$(MANDIR)/man8" "$(DESTDIR)$(MANDIR)/man5"
	install -m 0755 "$(OUT)/rc" "$(DESTDIR)$(SBINDIR)/rc"
	install -m 0755 "$(OUT)/rc-check" "$(DESTDIR)$(SBINDIR)/rc-check"
	install -m 0644 man/rc.8 "$(DESTDIR)$(MANDIR)/man8/rc.8"
	install -m 0644 man/rc-check.8 "$(DESTDIR)$(MANDIR)/man8/rc-check.8"
	install -m 0644 man/rc.conf.5 "$(DESTDIR)$(MANDIR)/man5/rc.conf.5"
	@for file in $(INSTALL_EXAMPLE_FILES); do \
		mode=$$(stat -c %a "examples/$$file") && \
		install -D -m "$$mode" "examples/$$file" "$(DESTDIR)$(EXAMPLESDIR)/$$file" || exit 1; \
	done
	@echo "install: rc, rc-check, their manual pages and examples under $(DESTDIR)$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(SBINDIR)/rc" "$(DESTDIR)$(SBINDIR)/rc-check" \
		"$(DESTDIR)$(MANDIR)/man8/rc.8" "$(DESTDIR)$(MANDIR)/man8/rc-check.8" \
		"$(DESTDIR)$(MANDIR)/man5/rc.conf.5"
	@for file in $(INSTALL_EXAMPLE_FILES); do rm -f "$(DESTDIR)$(EXAMPLESDIR)/$$file"; done
	@for dir in $(INSTALL_EXAMPLE_DIRS); do \
		[ ! -d "$(DESTDIR)$(EXAMPLESDIR)/$$dir" ] || \
			rmdir --ignore-fail-on-non-empty "$(DESTDIR)$(EXAMPLESDIR)/$$dir"; \
	done
	@for dir in "$(DESTDIR)$(EXAMPLESDIR)" "$(DESTDIR)$(DOCDIR)"; do \
		[ ! -d "$$dir" ] || rmdir --ignore-fail-on-non-empty "$$dir"; \
	done

# Installs into a temporary DESTDIR, checks the tree, uninstalls and checks it is gone.
check-install: product
	scripts/check-install.sh "$(MAKE)" "$(BUILD)"

# Under `make -j check` the install check waits for the test build, so that two builds never
# run in the same build directory at once.
ifneq ($(filter check,$(MAKECMDGOALS)),)
check-install: check-tests
endif
