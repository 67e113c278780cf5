# The unit and sandbox tests once more against an AddressSanitizer and
# UndefinedBehaviorSanitizer build; the sandbox tests then boot that build of rc.
SANITIZE_BUILD ?= build-asan

.PHONY: check-sanitize

check-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRC_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j2
	cd $(SANITIZE_BUILD) && ctest --output-on-failure
