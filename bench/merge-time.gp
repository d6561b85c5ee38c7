# Merge time against text-file size, tackon beside cat + sync, from the CSV
# that bench/merge.sh writes:
#   gnuplot -e "csv='build-release/bench-results/merge.csv'; png='merge-time.png'" bench/merge-time.gp
# Top: both times, log-log. Bottom: their ratio with the 1.10 goal line.
if (!exists("csv")) csv = 'merge.csv'
if (!exists("png")) png = 'merge-time.png'

set datafile separator ','
stats csv skip 1 using 7 nooutput
rounds = int(STATS_max)
set terminal pngcairo size 900,760 font 'DejaVu Sans,11' noenhanced
set output png

set multiplot layout 2,1 title sprintf('tackon 1 TEXT ADD  vs  cat ADD TEXT ADD > OUT && sync OUT  (20-line add-file, best of %d)', rounds)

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
plot csv skip 1 using 1:3 with linespoints lw 2 pt 7 ps 1.2 lc rgb '#1f5fbf' title 'tackon', \
     csv skip 1 using 1:4 with linespoints lw 2 pt 5 ps 1.2 lc rgb '#d9822b' title 'cat + sync'

unset logscale y
set logscale x
set size 1,0.34
set origin 0,0
set yrange [0:*]
set ytics autofreq
set ylabel 'time ratio'
set xlabel 'text-file size'
set key bottom center box opaque
plot csv skip 1 using 1:5 with linespoints lw 2 pt 7 ps 1.2 lc rgb '#1f5fbf' title 'tackon / (cat + sync)', \
     1.10 with lines dt 2 lw 1.5 lc rgb '#bf1f1f' title 'goal 1.10 (100 MB and above)'

unset multiplot
