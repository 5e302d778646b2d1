#!/usr/bin/env bash
# Writes the seed inputs of the start-up maintenance fuzzer: small account
# files with 512-byte pages (so that one input covers every kind of page,
# overflow pages of the schema included), sound, cut, overwritten, and in
# the layout of files made before the Windows-1252 key.
# Each seed starts with the fuzzer's choice byte (see store_fuzzer.cpp).
# Usage: tests/fuzz/make_store_seeds.sh BUILD_DIR (with halvenport-make-accounts built)
set -euo pipefail
build="$1"
top="$(cd "$(dirname "$0")/../.." && pwd)"
out="$top/tests/fuzz/store_seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/bench/halvenport-make-accounts" 12 "$work"
sqlite3 "$work/qvra.dat" "PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM;" >/dev/null
sqlite3 "$work/qvra.dat" "INSERT INTO Bans VALUES (3, 'x', '10.0.0.[1-3]', 'r', 50000);"
rm -f "$work/old.dat"
sqlite3 "$work/old.dat" <<'SQL'
PRAGMA page_size = 512;
CREATE TABLE Servers ("User" VARCHAR(15) NOT NULL DEFAULT '' COLLATE NOCASE,
  Password VARCHAR(128) NOT NULL DEFAULT '', Name VARCHAR(50) NOT NULL DEFAULT '',
  Description VARCHAR(255) NOT NULL DEFAULT '', UpdateURL VARCHAR(255) NOT NULL DEFAULT '',
  Official TINYINT NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX "User" ON Servers ("User");
CREATE TABLE Bans (Number TINYINT NOT NULL, Name VARCHAR(15) NOT NULL DEFAULT '',
  IPMask VARCHAR(15) NOT NULL DEFAULT '', Reason VARCHAR(255) NOT NULL DEFAULT '',
  UnbanDate INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX Number ON Bans (Number);
INSERT INTO Servers VALUES ('Café', 'pw', 'n', 'd', 'u', 1), ('CAFÉ', 'pw', '', '', '', 0),
  ('bob', 'pw', '', '', '', 0);
SQL
cp "$work/qvra.dat" "$work/sound"
# A write-ahead log with one committed change that is not yet in the file.
cp "$work/qvra.dat" "$work/wal.dat"
python3 - "$work/wal.dat" <<'PY'
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA journal_mode = WAL")
db.execute("PRAGMA wal_autocheckpoint = 0")
db.execute("UPDATE Servers SET Official = 1 WHERE rowid = 3")
db.commit()
os.system(f"cp {sys.argv[1]} {sys.argv[1]}.main; cp {sys.argv[1]}-wal {sys.argv[1]}.log")
db.close()
PY
python3 - "$work" "$out" <<'PY'
import sys
work, out = sys.argv[1], sys.argv[2]
sound = open(f"{work}/sound", "rb").read()
def put(name, choice, data):
    open(f"{out}/{name}", "wb").write(bytes([choice]) + data)
put("sound", 0, sound)
put("lone-scratch", 1, sound)
put("cut-half", 0, sound[: len(sound) // 2])
put("overwritten", 0, sound[: 2 * 512] + b"\xff" * 512 + sound[3 * 512 :])
main = open(f"{work}/wal.dat.main", "rb").read()
log = open(f"{work}/wal.dat.log", "rb").read()
put("with-log", 2, len(main).to_bytes(2, "big") + main + log)
put("old-layout", 0, open(f"{work}/old.dat", "rb").read())
PY
ls -l "$out"
