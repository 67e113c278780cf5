# make bench: measures rc against its peers inside the namespace sandbox and writes the
# tables and the plot into bench/results/. Never part of make check.
#   make bench BENCH_ROUNDS=15 BENCH_REPEATS=5 BENCH_CPU_SECONDS=22 BENCH_CPU_ROUNDS=3
#   make bench BENCH_ONLY=sizes,start,memory,cpu,log,shutdown BENCH_SHUTDOWN_ROUNDS=10
BENCH_ROUNDS ?= 15
BENCH_REPEATS ?= 5
BENCH_CPU_SECONDS ?= 22
BENCH_CPU_ROUNDS ?= 3
BENCH_LOG_SECONDS ?= 5
BENCH_LOG_ROUNDS ?= 3
BENCH_SHUTDOWN_ROUNDS ?= 10
BENCH_ONLY ?= sizes,start,memory,cpu,log,shutdown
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

$(BENCH_BIN)/shutdown-start: bench/shutdown_start.c
	@mkdir -p $(BENCH_BIN)
	cc $(BENCH_CFLAGS) -o $@ $<

# The shutdown bench's peer: rc as it was before its shutdown waited for the processes to
# end (SIGTERM, a fixed second, SIGKILL), from the commit just before that change, built
# from the repository's history the way `make` builds rc (with this tree's musl, if it has one).
# The bench's tables name the commit.
BENCH_BEFORE := aa40eee
BENCH_BEFORE_SRC := $(BENCH_BIN)/rc-$(BENCH_BEFORE)
BENCH_MUSL := $(if $(wildcard .cache/musl/amd64/usr/lib),MUSL=$(CURDIR)/.cache/musl/amd64)
$(BENCH_BEFORE_SRC)/build/rc:
	rm -rf $(BENCH_BEFORE_SRC)
	mkdir -p $(BENCH_BEFORE_SRC)
	git archive $(BENCH_BEFORE) | tar -x -C $(BENCH_BEFORE_SRC)
	$(MAKE) -C $(BENCH_BEFORE_SRC) product ARCH=x86_64 BUILD=build $(BENCH_MUSL)
$(BENCH_BIN)/rc-before: $(BENCH_BEFORE_SRC)/build/rc
	cp $< $@

BENCH_PROGRAMS := $(addprefix $(BENCH_BIN)/,start-bench spawn-runner fork-runner up up-dot \
	shutdown-start rc-before)

bench: bench-setup
	$(MAKE) build
	$(MAKE) products
	$(MAKE) $(BENCH_PROGRAMS)
	/usr/bin/python3 bench/bench.py $(BUILD) bench/results --only $(BENCH_ONLY) \
		--rounds $(BENCH_ROUNDS) --repeats $(BENCH_REPEATS) \
		--cpu-seconds $(BENCH_CPU_SECONDS) --cpu-rounds $(BENCH_CPU_ROUNDS) \
		--log-seconds $(BENCH_LOG_SECONDS) --log-rounds $(BENCH_LOG_ROUNDS) \
		--shutdown-rounds $(BENCH_SHUTDOWN_ROUNDS) --shutdown-peer $(BENCH_BEFORE)
