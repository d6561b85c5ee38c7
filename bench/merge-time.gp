# Merge time against text-file size, tackon beside dd conv=fsync of the same
# bytes, from the CSV
# that bench/merge.sh writes:
#   gnuplot -e "csv='build-release/bench-results/merge.csv'; png='merge-time.png'" bench/merge-time.gp
# Top: both median times, log-log, warm page cache. Bottom: the ratio's
# median with its minimum and maximum over the rounds, the 1.1 goal line
# (100 MB up, warm, and the cold 1 GB merge).
if (!exists("csv")) csv = 'merge.csv'
if (!exists("png")) png = 'merge-time.png'

set datafile separator ','
stats csv skip 1 using 9 nooutput
rounds = int(STATS_max)
warm(col) = strcol(10) eq "warm" ? column(col) : 1/0
cold(col) = strcol(10) eq "cold" ? column(col) : 1/0
set terminal pngcairo size 900,760 font 'DejaVu Sans,11' noenhanced
set output png

set multiplot layout 2,1 title sprintf('tackon 1 TEXT ADD  vs  dd if=ADD+TEXT+ADD of=OUT bs=1M conv=fsync  (20-line add-file, median of up to %d rounds)', rounds)

set lmargin 11
set rmargin 4
set grid xtics ytics mxtics mytics lc rgb '#dddddd'
set logscale xy
set xrange [0.8:1300]
set xtics ('1 MB' 1, '10 MB' 10, '100 MB' 100, '300 MB' 300, '1 GB' 1024)
set ylabel 'seconds'
set key top left box opaque
set size 1,0.62
set origin 0,0.34
plot csv skip 1 using 1:(warm(3)) with linespoints lw 2 pt 7 ps 1.2 lc rgb '#1f5fbf' title 'tackon', \
     csv skip 1 using 1:(warm(4)) with linespoints lw 2 pt 5 ps 1.2 lc rgb '#d9822b' title 'dd conv=fsync'

unset logscale y
set logscale x
set size 1,0.34
set origin 0,0
set yrange [0:*]
set ytics autofreq
set ylabel 'time ratio'
set xlabel 'text-file size'
set key bottom center box opaque horizontal
plot csv skip 1 using 1:(warm(5)):(warm(6)):(warm(7)) with yerrorlines lw 2 pt 7 ps 1.2 lc rgb '#1f5fbf' title 'tackon / dd conv=fsync, min-max', \
     csv skip 1 using 1:(cold(5)):(cold(6)):(cold(7)) with yerrorbars lw 2 pt 9 ps 1.5 lc rgb '#2a9d3a' title '1 GB, cold page cache', \
     1.10 with lines dt 2 lw 1.5 lc rgb '#bf1f1f' title 'goal 1.1 (100 MB up, warm and cold)'

unset multiplot
