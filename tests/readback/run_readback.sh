#!/usr/bin/env bash
# Exports a generated shoot to every target and reads every file back against
# the shoot's truth with the independent reader: every camera clip's own mic
# piece within 1 ms at its head and its tail; the FCPXML files valid against
# their DTDs, every asset starting at its media's own timecode and every clip
# inside its asset.
#   run_readback.sh ENGINE SHOOT WORK_FOLDER DTD_FOLDER
set -euo pipefail
here=$(dirname "$0")
engine=$1 shoot=$2 work=$3 dtd=$4
rm -rf "$work"
/usr/bin/python3 "$here/export_shoot.py" "$engine" "$shoot" "$work"
status=0
for target in premiere resolve fcp; do
  file="$work/Day-$target.xml"
  [ -f "$file" ] || file="$work/Day-$target.fcpxml"
  echo "== $target: engine check $(/usr/bin/python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["syncCheck"]; print("maxErrMs", c.get("maxErrMs"), "bad", len(c.get("bad", [])))' "$work/Day-$target.result.json")"
  /usr/bin/python3 "$here/readback.py" "$file" "$shoot" --limit-ms 1.0 || status=1
  case $target in
    resolve) version=1_10 ;;
    fcp) version=1_11 ;;
    *) /usr/bin/python3 "$here/../premiere/check_premiere_xml.py" "$file" || status=1
       continue ;;
  esac
  xmllint --noout --dtdvalid "$dtd/FCPXMLv$version.dtd" "$file" || status=1
  /usr/bin/python3 "$here/fcpxml_starts.py" "$file" || status=1
done
exit $status
