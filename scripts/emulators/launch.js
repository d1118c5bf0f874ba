#!/usr/bin/env node
// Starts one of firebase-tools' emulators (Auth or Storage) in this process, without the
// firebase CLI: the CLI wants the network (update checks, downloads) and, for Storage, a
// rules-runtime jar that needs a newer Java than we ship. Both emulators are plain Express
// apps that run fine on their own once given their options.
//
//   node launch.js auth|storage --host HOST --port PORT --project PROJECT_ID
//
// Storage access rules are evaluated here in JavaScript and mirror storage.rules:
// a signed-in user may read and write "users/<their uid>/**", nothing else.
"use strict";

const os = require("os");
const path = require("path");
const fs = require("fs");

const toolsLib = path.join(__dirname, "node_modules", "firebase-tools", "lib");
const req = (p) => require(path.join(toolsLib, p));

function parseArgs(argv) {
  const [kind, ...rest] = argv;
  const opts = { kind, host: "127.0.0.1", port: 0, project: "demo-nolv" };
  for (let i = 0; i < rest.length; i += 2) {
    const key = rest[i];
    const value = rest[i + 1];
    if (value === undefined) usage(`missing value for ${key}`);
    if (key === "--host") opts.host = value;
    else if (key === "--port") opts.port = Number(value);
    else if (key === "--project") opts.project = value;
    else usage(`unknown option ${key}`);
  }
  if (kind !== "auth" && kind !== "storage") usage(`unknown emulator "${kind}"`);
  if (!Number.isInteger(opts.port) || opts.port <= 0) usage("--port must be a positive integer");
  return opts;
}

function usage(problem) {
  console.error(`launch: ${problem}`);
  console.error("usage: launch.js auth|storage --host HOST --port PORT --project PROJECT_ID");
  process.exit(2);
}

// Route firebase-tools' own logger (winston) to this process's stdout/stderr, as plain text.
function useConsoleLogging() {
  const { logger } = req("logger");
  const winston = require(require.resolve("winston", { paths: [toolsLib] }));
  const { SPLAT } = require(require.resolve("triple-beam", { paths: [toolsLib] }));
  const { stripVTControlCharacters } = require("util");
  logger.add(
    new winston.transports.Console({
      level: process.env.NOLV_EMULATOR_DEBUG ? "debug" : "info",
      stderrLevels: ["error", "warn"],
      format: winston.format.printf((info) =>
        stripVTControlCharacters(
          [info.message, ...(info[SPLAT] || [])].filter((c) => typeof c === "string").join(" "),
        ),
      ),
    }),
  );
}

async function startAuth(opts) {
  const { AuthEmulator, SingleProjectMode } = req("emulator/auth/index");
  const emulator = new AuthEmulator({
    host: opts.host,
    port: opts.port,
    projectId: opts.project,
    singleProjectMode: SingleProjectMode.ERROR,
  });
  await register(emulator);
  return emulator;
}

// The emulators look each other (and themselves) up in firebase-tools' registry, e.g. to
// build download links; registering also starts the emulator and waits for its port.
async function register(emulator) {
  const { EmulatorRegistry } = req("emulator/registry");
  await EmulatorRegistry.start(emulator);
}

// A ruleset with the same shape as the one the rules runtime hands back, deciding in JS.
// Paths arrive as "/b/<bucket>/o/<object name>".
class UserFolderRuleset {
  constructor() {
    this.rulesVersion = 2;
  }

  async verify(opts) {
    const { StorageRulesIssues } = req("emulator/storage/rules/runtime");
    const issues = new StorageRulesIssues();
    const uid = uidOf(opts.token);
    const object = objectName(opts.path);
    const segments = object === null ? [] : object.split("/");
    const permitted =
      uid !== null &&
      segments.length >= 2 &&
      segments[0] === "users" &&
      segments[1] === uid;
    return { permitted, issues };
  }

  unload() {}
}

function objectName(rulesPath) {
  const parts = rulesPath.replace(/^\/+/, "").split("/");
  if (parts.length < 4 || parts[0] !== "b" || parts[2] !== "o") return null;
  return parts.slice(3).join("/");
}

// The same decoding the emulator applies to "Authorization: Firebase|Bearer <ID token>":
// the Auth emulator's tokens are unsigned, and the user's id is the "user_id" claim.
function uidOf(token) {
  if (!token) return null;
  const jwt = require(require.resolve("jsonwebtoken", { paths: [toolsLib] }));
  const payload = jwt.decode(token, { json: true });
  if (!payload || typeof payload !== "object") return null;
  const uid = payload.user_id;
  return typeof uid === "string" && uid.length > 0 ? uid : null;
}

function installJsRulesRuntime() {
  const { StorageRulesRuntime, StorageRulesIssues } = req("emulator/storage/rules/runtime");
  StorageRulesRuntime.prototype.start = async function () {
    this._alive = true;
  };
  StorageRulesRuntime.prototype.stop = async function () {
    this._alive = false;
  };
  StorageRulesRuntime.prototype.loadRuleset = async function () {
    return { issues: new StorageRulesIssues(), ruleset: new UserFolderRuleset() };
  };
}

async function startStorage(opts) {
  installJsRulesRuntime();
  const { StorageEmulator } = req("emulator/storage/index");
  // Blobs go to a directory of this process's own: the stock location is shared by every
  // emulator on the machine, and a reset or stop of one would delete another's files.
  const blobDir = fs.mkdtempSync(path.join(os.tmpdir(), "nolv-storage-"));
  process.on("exit", () => fs.rmSync(blobDir, { recursive: true, force: true }));
  class LocalStorageEmulator extends StorageEmulator {
    getPersistenceTmpDir() {
      return blobDir;
    }
  }
  const rulesFile = path.join(__dirname, "storage.rules");
  const emulator = new LocalStorageEmulator({
    host: opts.host,
    port: opts.port,
    projectId: opts.project,
    rules: { name: rulesFile, content: fs.readFileSync(rulesFile, "utf8") },
    auto_download: false,
  });
  await register(emulator);
  return emulator;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  useConsoleLogging();

  // A stop request may arrive while the emulator is still starting: remember it and stop
  // as soon as there is something to stop.
  let emulator = null;
  let stopRequested = null;
  const shutdown = async (signal) => {
    console.log(`launch: ${signal}, stopping ${opts.kind} emulator`);
    try {
      if (emulator) await emulator.stop();
      process.exit(0);
    } catch (err) {
      console.error(`launch: stopping failed: ${err && err.stack ? err.stack : err}`);
      process.exit(1);
    }
  };
  const onSignal = (signal) => {
    if (stopRequested) return;
    stopRequested = signal;
    if (emulator) void shutdown(signal);
  };
  process.on("SIGTERM", () => onSignal("SIGTERM"));
  process.on("SIGINT", () => onSignal("SIGINT"));

  const started = Date.now();
  emulator = opts.kind === "auth" ? await startAuth(opts) : await startStorage(opts);
  console.log(
    `launch: ${opts.kind} emulator for ${opts.project} listening on ${opts.host}:${opts.port}` +
      ` (started in ${Date.now() - started} ms)`,
  );
  if (stopRequested) await shutdown(stopRequested);
}

main().catch((err) => {
  console.error(`launch: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
