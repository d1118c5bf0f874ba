#!/usr/bin/env node
// Figures for local mode's saved data: how long the emulators take to save (export) and to
// load (start from a snapshot) a library of transcripts and recordings, and the memory (RSS)
// each emulator holds, empty and full.
//
//   node bench/localmode/snapshot_bench.js [TRANSCRIPTS] [RECORDING_MB]   # defaults: 1000 200
//
// Runs scripts/emulators.sh on emulators of its own in a temporary folder. Each transcript
// has 100 rows of about 90 characters (a half-hour session); recordings are 10 MB objects.
"use strict";

const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const transcripts = Number(process.argv[2] || 1000);
const recordingMb = Number(process.argv[3] || 200);
const scripts = path.resolve(__dirname, "..", "..", "scripts");
const project = "demo-nolv";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "nolv-snapshot-bench-"));
const state = path.join(work, "state");

function emulators(...args) {
  const started = process.hrtime.bigint();
  execFileSync(path.join(scripts, "emulators.sh"), args, { stdio: ["ignore", "ignore", "inherit"] });
  return Number(process.hrtime.bigint() - started) / 1e6;
}

function hosts() {
  const env = {};
  for (const line of fs.readFileSync(path.join(state, "hosts.env"), "utf8").split("\n")) {
    const [key, value] = line.split("=");
    if (value) env[key] = value;
  }
  return env;
}

function rssMb(name) {
  const pid = fs.readFileSync(path.join(state, `${name}.pid`), "utf8").trim();
  const match = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return match ? (Number(match[1]) / 1024).toFixed(0) : "?";
}

// CPU seconds the three emulators have used so far: on a busy machine the wall times above
// grow with the load, these do not.
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
function cpu() {
  const used = {};
  for (const name of ["firestore", "auth", "storage"]) {
    const pid = fs.readFileSync(path.join(state, `${name}.pid`), "utf8").trim();
    const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    used[name] = (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
  }
  return used;
}

function cpuSince(before) {
  const now = cpu();
  const part = (name) => `${name} ${(now[name] - (before ? before[name] : 0)).toFixed(1)} s`;
  return `CPU: ${part("firestore")}, ${part("auth")}, ${part("storage")}`;
}

function memory(when) {
  console.log(`RSS ${when}: Firestore ${rssMb("firestore")} MB, Auth ${rssMb("auth")} MB, Storage ${rssMb("storage")} MB`);
}

function seconds(ms) {
  return `${(ms / 1000).toFixed(2)} s`;
}

function du(dir) {
  return execFileSync("du", ["-sh", "--apparent-size", dir], { encoding: "utf8" }).split("\t")[0];
}

async function request(url, options) {
  const response = await fetch(url, options);
  if (!response.ok) throw new Error(`${options.method || "GET"} ${url}: ${response.status} ${await response.text()}`);
  return response;
}

async function signUp(authHost) {
  const response = await request(`http://${authHost}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=bench`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: "bench@example.com", password: "bench-password", returnSecureToken: true }),
  });
  return response.json();
}

function transcriptFields(index) {
  const segments = {};
  for (let row = 0; row < 100; ++row) {
    segments[String(row)] = {
      mapValue: {
        fields: {
          startMs: { integerValue: String(row * 18000) },
          endMs: { integerValue: String(row * 18000 + 17000) },
          text: { stringValue: `Row ${row} of transcript ${index}: about ninety characters of what was said in it.` },
        },
      },
    };
  }
  return {
    title: { stringValue: `Transcript ${index}` },
    createdAt: { timestampValue: new Date(1765000000000 + index * 60000).toISOString() },
    languageCode: { stringValue: "en" },
    sourceId: { stringValue: "default" },
    segments: { mapValue: { fields: segments } },
  };
}

async function writeTranscripts(firestoreHost, uid) {
  const base = `projects/${project}/databases/(default)/documents`;
  for (let first = 0; first < transcripts; first += 100) {
    const writes = [];
    for (let i = first; i < Math.min(first + 100, transcripts); ++i) {
      writes.push({ update: { name: `${base}/users/${uid}/transcriptions/t${i}`, fields: transcriptFields(i) } });
    }
    await request(`http://${firestoreHost}/v1/${base}:commit`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer owner" },
      body: JSON.stringify({ writes }),
    });
  }
}

async function uploadRecordings(storageHost, uid, idToken) {
  const objectMb = 10;
  const bytes = Buffer.alloc(objectMb * 1024 * 1024);
  for (let i = 0; i < bytes.length; i += 4) bytes.writeUInt32LE((i * 2654435761) >>> 0, i);
  const count = Math.ceil(recordingMb / objectMb);
  for (let i = 0; i < count; ++i) {
    const name = encodeURIComponent(`users/${uid}/recordings/rec_${1765000000000 + i}.wav`);
    await request(`http://${storageHost}/v0/b/${project}.appspot.com/o?name=${name}`, {
      method: "POST",
      headers: { "Content-Type": "audio/wav", Authorization: `Firebase ${idToken}` },
      body: bytes,
    });
  }
  return count;
}

async function main() {
  console.log(`local-mode snapshot benchmark: ${transcripts} transcripts, ${recordingMb} MB of recordings (${work})`);
  console.log(`start, empty: ${seconds(emulators("start", state))} (${cpuSince()})`);
  memory("empty");

  const { FIRESTORE_EMULATOR_HOST: firestore, FIREBASE_AUTH_EMULATOR_HOST: auth, FIREBASE_STORAGE_EMULATOR_HOST: storage } = hosts();
  const user = await signUp(auth);
  let started = Date.now();
  await writeTranscripts(firestore, user.localId);
  console.log(`write ${transcripts} transcripts: ${seconds(Date.now() - started)}`);
  started = Date.now();
  const objects = await uploadRecordings(storage, user.localId, user.idToken);
  console.log(`upload ${objects} recordings of 10 MB: ${seconds(Date.now() - started)}`);
  memory("full");

  let before = cpu();
  const first = path.join(work, "snapshot-1");
  console.log(`export (first): ${seconds(emulators("export", state, first))} (${cpuSince(before)})`);
  before = cpu();
  const second = path.join(work, "snapshot-2");
  console.log(`export (again, as every minute): ${seconds(emulators("export", state, second))} (${cpuSince(before)})`);
  console.log(
    `snapshot sizes: firestore ${du(path.join(second, "firestore"))}, auth ${du(path.join(second, "auth"))},` +
      ` storage ${du(path.join(second, "storage"))} (recordings hard-linked, not copied)`,
  );

  emulators("stop", state);
  console.log(`start from the snapshot (import): ${seconds(emulators("start", state, second))} (${cpuSince()})`);
  memory("after import");

  const { FIRESTORE_EMULATOR_HOST: firestoreAgain } = hosts();
  const last = await request(
    `http://${firestoreAgain}/v1/projects/${project}/databases/(default)/documents/users/${user.localId}/transcriptions/t${transcripts - 1}`,
    { headers: { Authorization: "Bearer owner" } },
  );
  const doc = await last.json();
  if (Object.keys(doc.fields.segments.mapValue.fields).length !== 100) throw new Error("the last transcript came back incomplete");
}

main()
  .catch((err) => {
    console.error(`snapshot bench: ${err && err.stack ? err.stack : err}`);
    process.exitCode = 1;
  })
  .finally(() => {
    try {
      emulators("stop", state);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
