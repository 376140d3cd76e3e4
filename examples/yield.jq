# The yield of a line from varnix's run records (--report=+FILE, varnix-gang's
# records file): first-pass and final yield per station and per socket, and
# the boards that each kind of failure cost.
#
#   jq -r -s -f yield.jq runs.jsonl
#
# A board is one socket in one round of one start of varnix-gang (or one run
# of varnix); with sockets of their own (--sockets=own) a socket's round
# counts its boards. Its first attempt decides the first-pass yield, its final one
# (gang.final) the final yield. A socket that the gang never ran (attempt 0,
# stopped at its prompt) is no board.

def passed: if .gang.result then .gang.result == "passed" else .outcome == "success" end;
def station: .station // .host // "?";
def socket: .gang.label // .unit // .port // "?";
def board: [(.gang.session // .session // .id), (.gang.round // 0), (.gang.index // 0)];
def kind: if passed then null else .failure.kind // "unknown" end;
def percent(part; whole):
  if whole == 0 then "-" else "\(part * 1000 / whole | round / 10)%" end;
def pad(width): tostring | . + " " * ([width - length, 0] | max);
# Rows as columns as wide as their widest cell, two spaces apart.
def table:
  (transpose | map(map(tostring | length) | max)) as $widths
  | map([., $widths] | transpose | map(. as [$cell, $width] | $cell | pad($width))
        | join("  ") | sub(" +$"; ""))[];

# Each board with its first and final attempt.
def boards:
  map(select((.gang.attempt // 1) > 0))
  | group_by(board)
  | map(sort_by(.gang.attempt // 1)
        | (map(select(.gang.final == true)) | last) as $final
        | {station: (.[0] | station), socket: (.[0] | socket),
           first: (.[0] | passed), final: (($final // .[-1]) | passed),
           first_kind: (.[0] | kind), final_kind: (($final // .[-1]) | kind)});

def yield_row(station; socket):
  [station, socket, length, percent(map(select(.first)) | length; length),
   percent(map(select(.final)) | length; length)];

boards as $boards
| ([["station", "socket", "boards", "first-pass", "final"]]
   + [$boards | group_by(.station)[]
      | yield_row(.[0].station; "all"),
        (group_by(.socket)[] | yield_row(.[0].station; .[0].socket))]
   | table),
  "",
  ([["failure kind", "first-pass", "final"]]
   + [($boards | map(.first_kind, .final_kind) | map(select(.)) | unique)[] as $kind
      | [$kind,
         ($boards | map(select(.first_kind == $kind)) | length),
         ($boards | map(select(.final_kind == $kind)) | length)]]
   | table)
