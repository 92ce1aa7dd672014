# The selection of bench/runner.sh's Checkout in awk, its peer: for each
# index line that one of the conditions takes, "Deleting: DIR/NAME"; each
# folder's "Folder: DIR" first. Set with -v (each optional):
#   cut   "YYYY-MM-DD HH:MM:SS": lines dated at or before it
#   from  upper-case text the sender address holds, case ignored
#   size  bytes the size field (k and m units) is above
# Run with LC_ALL=C over the FOLDER.BAG files.
BEGIN { FS = "\336" }
FNR == 1 { dir = FILENAME; sub(/\/[^\/]*$/, "", dir); print "Folder: " dir }
NF < 12 { next }
{
  take = 0
  if (cut != "" && length($3) == 10 && ($3 " " $4) <= cut) take = 1
  else if (from != "" && index(toupper($8), from)) take = 1
  else if (size != "") {
    v = $10 + 0
    u = substr($10, length(v "") + 1, 1)
    if (u == "k" || u == "K") v *= 1024
    else if (u == "m" || u == "M") v *= 1048576
    take = v > size + 0
  }
  if (take) print "Deleting: " dir "/" $11
}
