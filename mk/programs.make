# The product: rc and rc-check, each one static executable, stripped, for one
# architecture. Run by `make product` (mk/product.mk) with ARCH and OUT:
#
#   make -f mk/programs.make ARCH=aarch64 OUT=build-aarch64
#
# By default the static build is made against musl with Debian's compiler for ARCH, set up
# by scripts/musl-toolchain.sh: the musl of MUSL=DIR when given, else an installed musl-dev
# of ARCH, else a copy in .cache (fetched once on a fresh machine). A build system that
# brings its own toolchain passes CXX, or CROSS_COMPILE=prefix- (then CXX is prefix-g++ and
# STRIP prefix-strip), and CPPFLAGS, CXXFLAGS, LDFLAGS and STRIP as it wishes: they are then
# used as given, and no include or library path of our own is added. Added to them are what
# the code needs (the language level, no exceptions or run-time type information, the
# source directory, -static) and the size flags, after the given ones so that they hold.
ARCH ?= x86_64
OUT  ?= build

OWN_TOOLCHAIN := $(if $(filter command line environment,$(origin CXX) $(origin CROSS_COMPILE)),no,yes)

ifeq ($(OWN_TOOLCHAIN),yes)
include $(OUT)/toolchain.mk
PRODUCT_CXX   := $(TOOLCHAIN_CXX)
STRIP         ?= $(TOOLCHAIN_STRIP)
LINK_START    := $(TOOLCHAIN_LDSTART)
LINK_END      := $(TOOLCHAIN_LDEND)
PRODUCT_CPPFLAGS := $(TOOLCHAIN_CPPFLAGS)
else
PRODUCT_CXX   := $(if $(filter command line environment,$(origin CXX)),$(CXX),$(CROSS_COMPILE)g++)
STRIP         ?= $(CROSS_COMPILE)strip
LINK_START    := -static
LINK_END      :=
PRODUCT_CPPFLAGS :=
endif

# Size: optimised for size; every function and object in a section of its own, so that the
# linker drops what is never called; no unwind tables (no exceptions); no
# position-independent code; one load segment, no build id, no read-only relocation segment
# (in a static musl executable nothing would apply it: that is the dynamic linker's work);
# the writable data on a page of its own only where that keeps it within one page (the
# linker's own choice), at the cost of less than a page of file: every supervisor keeps a
# private copy of each page of it.
# They come after a packager's CXXFLAGS and LDFLAGS, whose -O2, -Wl,-z,relro and the
# compiler's default build id would otherwise add a third to the size; docs/building.md says
# what each of them costs. SIZE_CXXFLAGS= and SIZE_LDFLAGS= leave them out.
SIZE_CXXFLAGS ?= -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables \
	-fno-unwind-tables -fno-pie
# On arm64 the tiny code model reaches any address of the program in one instruction rather
# than two: the whole program lies within the 1 MiB it allows.
ifeq ($(ARCH),aarch64)
SIZE_CXXFLAGS += -mcmodel=tiny
endif
SIZE_LDFLAGS  ?= -no-pie -Wl,--gc-sections -Wl,-z,noseparate-code -Wl,--build-id=none \
	-Wl,-z,norelro
# rc is optimised once more as a whole as it is linked (link-time optimisation), which takes
# some tenth off its size. The objects carry the compiler's intermediate form beside their
# machine code (fat objects): rc-check, which shares them, is linked from the machine code
# as before. LTO_FLAGS= leaves it out.
LTO_FLAGS ?= -flto -ffat-lto-objects
CPPFLAGS ?=
CXXFLAGS ?=
LDFLAGS  ?=

# The language and warning flags, and the source sets, are the build description's
# (src/build-description), which the test build reads too: a line's words by its name.
DESCRIPTION := src/build-description
line_words   = $(shell sed -n 's/^$(1)[[:space:]]\{1,\}//p' $(DESCRIPTION))
WARNINGS := $(call line_words,warnings)
ifeq ($(CI),true)
WARNINGS += -Werror
endif
NEEDED_CXXFLAGS := $(call line_words,language) -Isrc $(WARNINGS)

# The sources of each program, from its program line: the files of its source sets in the
# line's order, each set's in path order (a set's own files, then the .cpp files of its
# directories that no set names).
SOURCE_SETS := $(shell sed -n 's/^[a-z]/&/p' $(DESCRIPTION))
source_set  = $(sort $(filter %.cpp,$(call line_words,$(1))) $(filter-out \
	$(filter %.cpp,$(SOURCE_SETS)), \
	$(wildcard $(addsuffix /*.cpp,$(filter-out %.cpp,$(call line_words,$(1)))))))
program_sets = $(shell sed -n 's/^program[[:space:]]\{1,\}$(1)[[:space:]]\{1,\}//p' $(DESCRIPTION))
sources     = $(foreach set,$(call program_sets,$(1)),$(call source_set,$(set)))
RC_SOURCES    := $(call sources,rc)
CHECK_SOURCES := $(call sources,rc-check)
PROGRAMS      := $(OUT)/rc $(OUT)/rc-check

objects = $(patsubst src/%.cpp,$(OUT)/obj/%.o,$(1))

# The compile and link commands of this build, kept in a file that changes only when they
# do: every object and program depends on it, so that switching toolchains or flags in the
# same directory rebuilds everything rather than mixing objects of two toolchains.
COMPILE := $(PRODUCT_CXX) $(PRODUCT_CPPFLAGS) $(CPPFLAGS) $(NEEDED_CXXFLAGS) $(CXXFLAGS) \
	$(SIZE_CXXFLAGS) $(LTO_FLAGS)
LINK    := $(PRODUCT_CXX) $(LDFLAGS) $(SIZE_LDFLAGS) $(LINK_START)
# The compiler's note of its version is no part of the program.
STRIP_FLAGS := -R .comment
COMMANDS := $(COMPILE) | $(LINK) | $(LINK_END) | $(STRIP) $(STRIP_FLAGS) | $(LTO_FLAGS)
STAMP := $(OUT)/obj/commands
$(shell mkdir -p $(OUT)/obj && { [ "$$(cat $(STAMP) 2>/dev/null)" = '$(COMMANDS)' ] || \
	printf '%s\n' '$(COMMANDS)' >$(STAMP); })

.PHONY: all
all: $(PROGRAMS)

# The musl asked for is part of the toolchain: another MUSL sets the toolchain up again.
MUSL ?=
MUSL_STAMP := $(OUT)/obj/musl-given
$(shell { [ "$$(cat $(MUSL_STAMP) 2>/dev/null)" = '$(MUSL)' ] && [ -f $(MUSL_STAMP) ]; } || \
	printf '%s\n' '$(MUSL)' >$(MUSL_STAMP))

$(OUT)/toolchain.mk: scripts/musl-toolchain.sh scripts/packages.sh $(MUSL_STAMP)
	@mkdir -p $(OUT)
	MUSL='$(MUSL)' scripts/musl-toolchain.sh $(ARCH) $@

$(OUT)/obj/%.o: src/%.cpp $(STAMP)
	@mkdir -p $(dir $@)
	$(COMPILE) -MMD -MP -c $< -o $@

$(OUT)/rc: $(call objects,$(RC_SOURCES)) $(STAMP)
	$(LINK) $(if $(LTO_FLAGS),$(SIZE_CXXFLAGS) $(LTO_FLAGS)) $(filter %.o,$^) $(LINK_END) -o $@
	$(STRIP) $(STRIP_FLAGS) $@

$(OUT)/rc-check: $(call objects,$(CHECK_SOURCES)) $(STAMP)
	$(LINK) $(if $(LTO_FLAGS),-fno-lto) $(filter %.o,$^) $(LINK_END) -o $@
	$(STRIP) $(STRIP_FLAGS) $@

-include $(patsubst %.o,%.d,$(call objects,$(RC_SOURCES) $(CHECK_SOURCES)))
