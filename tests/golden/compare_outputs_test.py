#!/usr/bin/env python3
"""The golden comparison hides only run facts: everything an editor relies on still differs."""
import hashlib
import json
import os
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_outputs as co  # noqa: E402

ROOTS = {"WORK": "/b/tests/readback/sample", "MEDIA": "/b/test-media/sample-shoot", "BUILD": "/b",
         "SOURCE": "/src"}


def normalise(text):
    return co.Normaliser(ROOTS).text(text)


def wav(path, samples, extra=b""):
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 48000 * 3, 3, 24)
    body = b"WAVE" + extra + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"data" + struct.pack("<I", len(samples)) + samples
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


class TextRules(unittest.TestCase):
    def test_run_facts_become_placeholders(self):
        cases = [
            ("/b/tests/readback/sample/rt/jobs/inventory-1797291282454-10563-990f2a.json",
             "{WORK}/rt/jobs/inventory-{job}.json", "job file: time, pid, random suffix"),
            ("file://localhost/b/test-media/sample-shoot/Zoom/ZOOM0001.WAV",
             "file://localhost{MEDIA}/Zoom/ZOOM0001.WAV", "media path in a URL"),
            ("/b/other/x and /src/tests", "{BUILD}/other/x and {SOURCE}/tests", "build and clone"),
            ('<clipitem id="clip-export-1797291297106-v-3">', '<clipitem id="clip-export-{time}-v-3">',
             "export time in a clip id"),
            ("[mov @ 0x560c8b852180] moov atom not found", "[mov @ 0x{addr}] moov atom not found",
             "ffprobe's object address"),
            ("TASCAM_0001-sync-9d1fc41d99c790a3f606187f-1afd04a47924b597-cam-8cad92b31ef6ab89.wav",
             "TASCAM_0001-sync-{correction-1}-{copy-1}-cam-{piece-1}.wav", "keys of derived files"),
        ]
        for text, expected, why in cases:
            with self.subTest(why):
                self.assertEqual(normalise(text), expected)

    def test_outputs_survive(self):
        kept = [
            ('"lagSec": -56.12827295508728', "an offset"),
            ('"id": "src-57ae44600891bea60977"', "an entry id (hash of the relative path)"),
            ('"deviceId": "dev-3ff95b4b932be7c2"', "a device id"),
            ('"fingerprint": "sha256:26bf6470ac5d3bc2c463ccdd4a0bf34d2a2bf3ea03d4cb03c86949a8839d0508"',
             "an analysis fingerprint"),
            ("<start>97</start><end>1296</end>", "a placement in frames"),
            ('duration="1202201/30000s"', "an FCPXML duration"),
            ("/bin/engine and /build2/x", "paths that only begin like a root"),
            ("ZOOM0001-cam-4effc25c79be0ce.wav", "a name whose key is not a piece key"),
        ]
        for text, why in kept:
            with self.subTest(why):
                self.assertEqual(normalise(text), text)

    def test_one_key_is_one_placeholder_everywhere(self):
        norm = co.Normaliser(ROOTS)
        a = norm.text("ZOOM0001-cam-4effc25c79be0ce3.wav file-mic-4effc25c79be0ce3")
        b = norm.text("ZOOM0001-cam-00a8c798f537691f.wav ZOOM0001-cam-4effc25c79be0ce3.wav")
        self.assertEqual(a, "ZOOM0001-cam-{piece-1}.wav file-mic-{piece-1}")
        self.assertEqual(b, "ZOOM0001-cam-{piece-2}.wav ZOOM0001-cam-{piece-1}.wav")


class JsonRules(unittest.TestCase):
    def test_numbers_stay_as_written_and_run_facts_go(self):
        text = ('{"metrics":{"scanMs":386,"cacheHits":0},"precisionRefinement":{"concurrency":3,"hopMs":1},'
                '"entries":[{"relativePath":"truth.json","mtimeMs":1797291281994.7834,"size":15417},'
                '{"relativePath":"Zoom/ZOOM0001.WAV","mtimeMs":1716026504839.1667}],"x":1e-05,"y":40.0}')
        out = co.Normaliser(ROOTS).json_value(json.loads(text, parse_float=co.Raw, parse_int=co.Raw))
        back = json.loads(out)
        self.assertEqual(back["metrics"], {"scanMs": "{run}", "cacheHits": 0})
        self.assertEqual(back["precisionRefinement"], {"concurrency": "{run}", "hopMs": 1})
        self.assertEqual(back["entries"][0]["mtimeMs"], "{run}")
        self.assertEqual(back["entries"][0]["size"], 15417)
        self.assertIn('"mtimeMs": 1716026504839.1667', out)
        self.assertIn('"x": 1e-05', out)
        self.assertIn('"y": 40.0', out)


class Files(unittest.TestCase):
    def test_wav_facts_hash_samples_not_header(self):
        with tempfile.TemporaryDirectory() as d:
            samples = bytes(range(240))
            wav(os.path.join(d, "a.wav"), samples)
            info = b"INFOISFT\x0e\x00\x00\x00Lavf59.27.100\x00"
            wav(os.path.join(d, "b.wav"), samples, b"LIST" + struct.pack("<I", len(info)) + info)
            wav(os.path.join(d, "c.wav"), samples[:-3] + b"\x00\x00\x01")
            a, b, c = (co.wav_facts(os.path.join(d, n)) for n in ("a.wav", "b.wav", "c.wav"))
        self.assertEqual(a, "1ch 48000Hz 24bit frames=80 sha256=" + hashlib.sha256(samples).hexdigest())
        self.assertEqual(a, b)
        self.assertNotEqual(a, c)

    def test_asset_uid_is_checked_before_it_is_hidden(self):
        with tempfile.TemporaryDirectory() as d:
            media = os.path.join(d, "clip.mov")
            with open(media, "wb") as f:
                f.write(b"x" * 10)
            st = os.stat(media)
            uid = hashlib.sha1(("%s|10|%d" % (media, st.st_mtime_ns // 1000000)).encode()).hexdigest().upper()
            asset = '<asset id="r2" uid="%s" start="0s">\n  <media-rep kind="original-media" src="file://%s"/>'
            good, wrong = asset % (uid[:32], media), asset % ("0" * 32, media)
            self.assertIn('uid="{uid:checked}"', normalise(good))
            self.assertIn('uid="%s"' % ("0" * 32), normalise(wrong))

    def test_first_difference_gets_a_diff_the_rest_a_name(self):
        golden = {"scan-report.json": "a\n", "sync-result.json": "1\n2\n", "fcp.fcpxml": "x\n"}
        current = {"scan-report.json": "a\n", "sync-result.json": "1\n3\n", "fcp.fcpxml": "y\n",
                   "new.txt": "n\n"}
        messages = co.compare(golden, current)
        self.assertTrue(messages[0].startswith("--- golden/sync-result.json"))
        self.assertIn("-2\n+3", messages[0])
        self.assertEqual(messages[1:], ["differs too: fcp.fcpxml", "not in the golden copies: new.txt"])
        self.assertEqual(co.compare(golden, {"scan-report.json": "a\n"})[-1],
                         "missing from this run: sync-result.json")



class ReportFingerprint(unittest.TestCase):
    def test_only_the_reports_own_fingerprint_is_replaced(self):
        report = json.loads('{"root":"/m","entries":[{"size":10,"mtimeMs":1.5}],"metrics":{"scanMs":4}}',
                            parse_float=co.Raw, parse_int=co.Raw)
        # Keys sorted, metrics left out, numbers as written: what the engine hashes.
        own = "sha256:" + hashlib.sha256(b'{"entries":[{"mtimeMs":1.5,"size":10}],"root":"/m"}').hexdigest()
        self.assertEqual(co.report_fingerprint(report), own)
        cases = [
            (own, "{report-fingerprint:checked}", "the report's own"),
            ("sha256:" + "0" * 64, "sha256:" + "0" * 64, "another report's: kept, so the comparison shows it"),
        ]
        for recorded, expected, why in cases:
            with self.subTest(why):
                result = co.check_report_fingerprint({"plan": {}, "reportFingerprint": recorded}, report)
                self.assertEqual(result["reportFingerprint"], expected)
        self.assertNotIn("reportFingerprint", co.check_report_fingerprint({"plan": {}}, report))

if __name__ == "__main__":
    unittest.main()
