# Fuzz targets for the parsers (rc.conf, /etc/hostname, /proc/swaps and /proc/mounts), built
# with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in a build directory
# of their own. `make fuzz` runs each for FUZZ_SECONDS; `make check` for FUZZ_CHECK_SECONDS.
FUZZ_BUILD         ?= build-fuzz
FUZZ_SECONDS       ?= 60
FUZZ_CHECK_SECONDS ?= 10

.PHONY: fuzz fuzz-build check-fuzz

fuzz-build: setup build
	scripts/setup-fuzz.sh
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j2

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(BUILD)/tests/rc-sandbox

check-fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_CHECK_SECONDS) $(BUILD)/tests/rc-sandbox
