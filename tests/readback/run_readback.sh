#!/usr/bin/env bash
# Exports a generated shoot (scanned and synced once into WORK_FOLDER) to one
# target and reads the file back against the shoot's truth with the
# independent reader: every camera clip's own mic piece within 1 ms at its
# head and its tail, every recorder re-timed within 1 ppm of its clock. The
# Premiere file passes the structure check; the FCPXML files are valid against
# their DTDs, every asset starts at its media's own timecode and every clip
# lies inside its asset.
# With READBACK_CLEAN=1 the export's sound folders are removed once read: a
# long shoot's three exports would otherwise hold gigabytes each to the end.
#   run_readback.sh ENGINE SHOOT WORK_FOLDER DTD_FOLDER TARGET   (TARGET "sync": scan and sync only)
set -euo pipefail
here=$(dirname "$0")
engine=$1 shoot=$2 work=$3 dtd=$4 target=$5
if [ "$target" = sync ]; then
  rm -rf "$work"
  exec /usr/bin/python3 "$here/export_shoot.py" "$engine" "$shoot" "$work" --targets ""
fi
if [ "${READBACK_CLEAN:-0}" = 1 ]; then
  trap 'rm -rf "$work/Day-${target}_media" "$work/Day-${target}_mic"' EXIT
fi
/usr/bin/python3 "$here/export_shoot.py" "$engine" "$shoot" "$work" --targets "$target"
file="$work/Day-$target.xml"
[ -f "$file" ] || file="$work/Day-$target.fcpxml"
echo "== $target: engine check $(/usr/bin/python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["syncCheck"]; print("maxErrMs", c.get("maxErrMs"), "bad", len(c.get("bad", [])))' "$work/Day-$target.result.json")"
status=0
/usr/bin/python3 "$here/readback.py" "$file" "$shoot" --limit-ms 1.0 --ppm-limit 1.0 || status=1
case $target in
  resolve) version=1_10 ;;
  fcp) version=1_11 ;;
  *) /usr/bin/python3 "$here/../premiere/check_premiere_xml.py" "$file" || status=1
     exit $status ;;
esac
xmllint --noout --dtdvalid "$dtd/FCPXMLv$version.dtd" "$file" || status=1
/usr/bin/python3 "$here/fcpxml_starts.py" "$file" || status=1
exit $status
