# Linters: shellcheck, clang-format, clang-tidy and mandoc. `make lint` runs them all; each
# also has its own target. The lint build directory only holds compile commands.
LINT_BUILD ?= build-lint

.PHONY: lint lint-setup lint-shell lint-format lint-tidy lint-man

lint: lint-shell lint-format lint-tidy lint-man

lint-setup:
	@scripts/setup-lint.sh

lint-shell: lint-setup
	@scripts/lint.sh shell

lint-format: lint-setup
	@scripts/lint.sh format

lint-tidy: lint-setup
	@scripts/lint.sh tidy $(LINT_BUILD)

lint-man: lint-setup
	@scripts/lint.sh man
