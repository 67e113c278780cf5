# One test layer at a time; `make check` runs them all.
.PHONY: check-unit check-sandbox

check-unit: setup build
	cd $(BUILD) && ctest --output-on-failure -R '^unit$$'

check-sandbox: setup build
	cd $(BUILD) && ctest --output-on-failure -R '^sandbox$$'
