# Per-service start cost against the number of services, one panel per kind of up script:
# the median over the rounds, the bars spanning the middle half of the rounds.
# Called by bench.py with data (the .dat file: one block per up kind and contender, in the
# order static rc, posix_spawn, fork, dash, busybox-sh, then the same for shell) and out.
set terminal pngcairo size 1300,460 font ",10"
set output out
set multiplot layout 1,2
set xlabel "services N"
set ylabel "(t(N) - t(0)) / N, µs per service"
set xrange [0:140]
set yrange [0:*]
set key outside right top vertical
set grid
titles(i) = word("rc posix_spawn fork dash busybox-sh", i)
do for [panel = 0:1] {
    set title (panel == 0 ? "tiny static up" : "one-line shell up")
    plot for [i = 0:4] data index (panel * 5 + i) using 1:2:3:4 with yerrorlines \
        title titles(i + 1) noenhanced
}
unset multiplot
