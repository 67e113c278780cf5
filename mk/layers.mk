# One test layer at a time; `make check` runs them all.
.PHONY: check-unit check-sandbox check-differential

check-unit: setup build
	cd $(BUILD) && ctest --output-on-failure -R '^unit$$'

check-sandbox: setup build
	cd $(BUILD) && ctest --output-on-failure -R '^sandbox$$'

# rc-check against rc itself on hand-picked and random trees; DIFFERENTIAL_SEEDS=13,14 runs
# other random trees.
check-differential: setup build
	cd $(BUILD) && ctest --output-on-failure -R '^differential$$'
