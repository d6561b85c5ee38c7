# Sourced by the bench sections (not a section itself, hence not in bench/):
# the BBS node they run tackon on and the upload text they merge into.

# bench_node <work> <bindir> [config lines] [door lines]
# Drive C: at <work> with the node files under C:\BBS, conference 1 and a
# 20-line add-file C:\BBS\BBS.ADD using the fields of the door file; the
# extra lines (printf formats ending in \n) are added to CONFIG.1 and
# SXDOOR.1. <work>/UP is the upload directory the merge runs in.
bench_node() {
  mkdir -p "$1/BBS/DOORS" "$1/UP"
  printf 'ConferenceDir = C:\\BBS\\\nDoorDir = C:\\BBS\\DOORS\nComPort = 1\n'"${3:-}" > "$1/config.txt"
  printf 'UserName = JOHN SMITH\nLocation = Amsterdam\nConference = 1\nCps = 2400\n'"${4:-}" > "$1/door.txt"
  "$2/nodefile" write "$1/BBS/CONFIG.1" "$1/config.txt"
  "$2/nodefile" write "$1/BBS/DOORS/SXDOOR.1" "$1/door.txt"
  printf 'CONFERENCE     1   Main_Board\r\n' > "$1/BBS/CONFCFG.1"
  i=1
  while [ $i -le 20 ]; do
    case $((i % 4)) in
      0) printf '| line %02d by @UPLOADER          @ of @LOCATION       @ |\r\n' $i ;;
      1) printf '| line %02d on @DATE          @ at @TIME    @ node @NODE@ |\r\n' $i ;;
      2) printf '| line %02d in @AREA              @ at @CPS  @ cps       |\r\n' $i ;;
      *) printf '| line %02d of the board advertisement, no fields here   |\r\n' $i ;;
    esac
    i=$((i + 1))
  done > "$1/BBS/BBS.ADD"
}

# bench_text <file> <bytes>: an upload text file of CR-ended lines.
bench_text() {
  yes "$(printf 'A line of an upload text file, as a BBS would carry it along.\r')" |
    head -c "$2" > "$1"
}
