#!/usr/bin/env node
// Starts one of firebase-tools' emulators (Auth or Storage) in this process, without the
// firebase CLI: the CLI wants the network (update checks, downloads) and, for Storage, a
// rules-runtime jar that needs a newer Java than we ship. Both emulators are plain Express
// apps that run fine on their own once given their options.
//
//   node launch.js auth|storage [--host HOST] [--port PORT] [--project PROJECT_ID]
//                               [--ready-file FILE] [--import DIR] [--blobs DIR]
//
// --port 0 (the default) binds a port the system picks, so no other program can take it
// between choosing and binding; the port is printed and, with --ready-file, written to FILE
// once the emulator answers and any import is done.
// --import loads a folder written by an export: for Auth the accounts and configuration as
// the emulator's REST API returns them, for Storage the layout of POST /internal/export.
// --blobs names the folder under which Storage keeps its objects' bytes while it runs
// (default: the system's temporary folder). On the same file system as the export folders,
// exports and imports hard-link those files instead of copying them.
//
// Storage access rules are evaluated here in JavaScript and mirror storage.rules:
// a signed-in user may read and write "users/<their uid>/**", nothing else.
"use strict";

const http = require("http");
const os = require("os");
const path = require("path");
const fs = require("fs");

const toolsLib = path.join(__dirname, "node_modules", "firebase-tools", "lib");
const req = (p) => require(path.join(toolsLib, p));

function parseArgs(argv) {
  const [kind, ...rest] = argv;
  const opts = { kind, host: "127.0.0.1", port: 0, project: "demo-nolv", readyFile: null, importDir: null, blobs: os.tmpdir() };
  for (let i = 0; i < rest.length; i += 2) {
    const key = rest[i];
    const value = rest[i + 1];
    if (value === undefined) usage(`missing value for ${key}`);
    if (key === "--host") opts.host = value;
    else if (key === "--port") opts.port = Number(value);
    else if (key === "--project") opts.project = value;
    else if (key === "--ready-file") opts.readyFile = value;
    else if (key === "--import") opts.importDir = value;
    else if (key === "--blobs") opts.blobs = value;
    else usage(`unknown option ${key}`);
  }
  if (kind !== "auth" && kind !== "storage") usage(`unknown emulator "${kind}"`);
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) usage("--port must be 0 or a port number");
  return opts;
}

function usage(problem) {
  console.error(`launch: ${problem}`);
  console.error("usage: launch.js auth|storage [--host HOST] [--port PORT] [--project PROJECT_ID] [--ready-file FILE] [--import DIR] [--blobs DIR]");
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

// Serves `app` on host:port and resolves once bound. The stock start() calls app.listen()
// without an error handler, so a port that is already taken kills the process with an
// unhandled 'error' event, and port 0 is replaced by a fixed default port.
function listen(app, host, port) {
  return new Promise((resolve, reject) => {
    const server = http.createServer(app);
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve(server);
    });
  });
}

// Binds like the stock start() but through listen() above; the emulator then reports the
// port actually bound (its getInfo(), which registry look-ups and download links use).
async function serve(emulator, app) {
  const utils = req("utils");
  const server = await listen(app, emulator.args.host, emulator.args.port);
  emulator.args.port = server.address().port;
  emulator.destroyServer = utils.createDestroyer(server);
}

async function startAuth(opts) {
  const { AuthEmulator, SingleProjectMode } = req("emulator/auth/index");
  const { createApp } = req("emulator/auth/server");
  const emulator = new AuthEmulator({
    host: opts.host,
    port: opts.port,
    projectId: opts.project,
    singleProjectMode: SingleProjectMode.ERROR,
  });
  emulator.start = async function () {
    await serve(this, await createApp(this.args.projectId, this.args.singleProjectMode));
  };
  await register(emulator);
  if (opts.importDir && fs.existsSync(opts.importDir)) {
    await emulator.importData(opts.importDir, opts.project, { initiatedBy: "nolv" });
  }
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

// A hard link where the file system allows one, else a copy. The emulator never writes into
// the file of a stored object after the upload that made it (a new upload or a copy gets a
// new file; a delete unlinks), so the linked files of the running emulator and of every
// export stay equal to what each one saw.
function linkOrCopy(from, to) {
  try {
    fs.linkSync(from, to);
  } catch (err) {
    if (err.code === "EEXIST") return;
    fs.copyFileSync(from, to);
  }
}

// The stock export and import, with linkOrCopy() for the objects' bytes instead of copies:
// an export of 200 MB of recordings then writes a few kilobytes of metadata. The folder has
// the stock layout: buckets.json, blobs/<file>, metadata/<file>.json.
function useLinkedExports(emulator) {
  const { StoredFileMetadata } = req("emulator/storage/metadata");
  const layer = emulator.storageLayer;
  const persistence = emulator._persistence;
  layer.export = async function (exportDir) {
    const buckets = (await this.listBuckets()).map((b) => ({ id: b.id }));
    const blobs = path.join(exportDir, "blobs");
    const metadata = path.join(exportDir, "metadata");
    fs.mkdirSync(blobs, { recursive: true });
    fs.mkdirSync(metadata, { recursive: true });
    fs.writeFileSync(path.join(exportDir, "buckets.json"), JSON.stringify({ buckets }, undefined, 2));
    for (const file of this._files.values()) {
      const name = this.path(file.metadata.bucket, file.metadata.name);
      const diskName = persistence.getDiskFileName(name);
      linkOrCopy(persistence.getDiskPath(name), path.join(blobs, diskName));
      fs.writeFileSync(path.join(metadata, encodeURIComponent(diskName) + ".json"), StoredFileMetadata.toJSON(file.metadata));
    }
  };
  persistence.copyFromExternalPath = function (sourcePath, newName) {
    this._diskPathMap.set(newName, this.generateNewDiskName());
    linkOrCopy(sourcePath, this.getDiskPath(newName));
  };
}

async function startStorage(opts) {
  installJsRulesRuntime();
  const { StorageEmulator } = req("emulator/storage/index");
  const { createApp } = req("emulator/storage/server");
  // Blobs go to a directory of this process's own: the stock location is shared by every
  // emulator on the machine, and a reset or stop of one would delete another's files.
  fs.mkdirSync(opts.blobs, { recursive: true, mode: 0o700 });
  const blobDir = fs.mkdtempSync(path.join(opts.blobs, "nolv-storage-"));
  process.on("exit", () => fs.rmSync(blobDir, { recursive: true, force: true }));
  class LocalStorageEmulator extends StorageEmulator {
    getPersistenceTmpDir() {
      return blobDir;
    }

    async start() {
      await this._rulesRuntime.start(this.args.auto_download);
      await this._rulesManager.start();
      this._app = await createApp(this.args.projectId, this);
      await serve(this, this._app);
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
  useLinkedExports(emulator);
  await register(emulator);
  if (opts.importDir && fs.existsSync(path.join(opts.importDir, "buckets.json"))) {
    emulator.storageLayer.import(opts.importDir, { initiatedBy: "nolv" });
  }
  return emulator;
}

// Written whole or not at all: a reader never sees a half-written port.
function writeReadyFile(file, port) {
  const partial = `${file}.partial`;
  fs.writeFileSync(partial, `${port}\n`);
  fs.renameSync(partial, file);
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
  const port = emulator.getInfo().port;
  if (opts.readyFile) writeReadyFile(opts.readyFile, port);
  console.log(
    `launch: ${opts.kind} emulator for ${opts.project} listening on ${opts.host}:${port}` +
      ` (started in ${Date.now() - started} ms)`,
  );
  if (stopRequested) await shutdown(stopRequested);
}

main().catch((err) => {
  console.error(`launch: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
