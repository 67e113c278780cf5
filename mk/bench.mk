# make bench: measures rc against its peers inside the namespace sandbox and writes the
# tables and the plot into bench/results/. Never part of make check.
#   make bench BENCH_ROUNDS=15 BENCH_REPEATS=5 BENCH_CPU_SECONDS=22 BENCH_CPU_ROUNDS=3
#   make bench BENCH_ONLY=sizes,start,memory,cpu,log
BENCH_ROUNDS ?= 15
BENCH_REPEATS ?= 5
BENCH_CPU_SECONDS ?= 22
BENCH_CPU_ROUNDS ?= 3
BENCH_LOG_SECONDS ?= 5
BENCH_LOG_ROUNDS ?= 3
BENCH_ONLY ?= sizes,start,memory,cpu,log
BENCH_BIN := $(BUILD)/bench
BENCH_CFLAGS := -O2 -Wall -Wextra -static
BENCH_TINY := -Os -static -nostdlib -fno-stack-protector -fno-pie -no-pie -Wall -Wextra

.PHONY: bench bench-setup

bench-setup:
	@bench/setup.sh

$(BENCH_BIN)/start-bench: bench/start_bench.c
	@mkdir -p $(BENCH_BIN)
	cc $(BENCH_CFLAGS) -o $@ $<
$(BENCH_BIN)/spawn-runner: bench/runner.c
	@mkdir -p $(BENCH_BIN)
	cc $(BENCH_CFLAGS) -o $@ $<
$(BENCH_BIN)/fork-runner: bench/runner.c
	@mkdir -p $(BENCH_BIN)
	cc $(BENCH_CFLAGS) -DUSE_FORK -o $@ $<
$(BENCH_BIN)/up: bench/up.c
	@mkdir -p $(BENCH_BIN)
	cc $(BENCH_TINY) -o $@ $<
$(BENCH_BIN)/up-dot: bench/up.c
	@mkdir -p $(BENCH_BIN)
	cc $(BENCH_TINY) -DDOT -o $@ $<

BENCH_PROGRAMS := $(addprefix $(BENCH_BIN)/,start-bench spawn-runner fork-runner up up-dot)

bench: bench-setup
	$(MAKE) build
	$(MAKE) products
	$(MAKE) $(BENCH_PROGRAMS)
	/usr/bin/python3 bench/bench.py $(BUILD) bench/results --only $(BENCH_ONLY) \
		--rounds $(BENCH_ROUNDS) --repeats $(BENCH_REPEATS) \
		--cpu-seconds $(BENCH_CPU_SECONDS) --cpu-rounds $(BENCH_CPU_ROUNDS) \
		--log-seconds $(BENCH_LOG_SECONDS) --log-rounds $(BENCH_LOG_ROUNDS)
