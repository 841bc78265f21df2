// The teller page in a real browser: Debian's headless Chromium driven by puppeteer-core
// (the system browser, never a download) against kx72-service on the builtin virtual
// device. Three cheques scanned from the page with the image checks show as three rows
// with their codelines and images that load, the skewed one in pocket 0 with its finding; a page from an origin not on the list is refused, one from a
// listed origin is served; a page without the token is refused.
// Exit 77 (skipped) only when Chromium cannot start here.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import puppeteer from "puppeteer-core";

const service = process.env.KX72_SERVICE;
const chromium = process.env.KX72_CHROMIUM || "/usr/bin/chromium";
const shots = process.env.KX72_SCREENSHOT_DIR || "";
const cheques = [
  "<021000021< 12345678: 0101;0000012345;",
  "<026009593< 98765: 0202;0000067800;",
  "<011000015< 55555: 0303;0000000999;",
];

const root = fs.mkdtempSync(path.join(os.tmpdir(), "kx72-teller-"));
let browser, child, port, token, log = "";
let listed, unlisted;  // web servers of two other origins

async function launch() {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run",
           "--user-data-dir=" + path.join(root, "profile")],
  });
}

// A page of another origin that asks the service for its scanner status with the token.
function otherOrigin() {
  const server = http.createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<!doctype html><title>waiting</title><script>
      fetch("http://127.0.0.1:${port}/v1/scanner/status",
            { headers: { Authorization: "Bearer ${token}" } })
        .then((r) => r.json()).then((s) => { document.title = "served " + s.state_text; })
        .catch((e) => { document.title = "refused"; });
    </script>`);
  });
  server.listen(0, "127.0.0.1");
  return server;
}

before(async () => {
  try {
    browser = await launch();
  } catch (e) {
    console.log("SKIP: Chromium cannot start here (" + chromium + "): " + e.message);
    process.exit(77);
  }
  unlisted = otherOrigin();
  listed = otherOrigin();
  await Promise.all([once(unlisted, "listening"), once(listed, "listening")]);
  const feed = path.join(root, "feed.ini");
  // The last cheque lies at 2 degrees: past the skew limit of 0.8.
  fs.writeFileSync(feed, "[FEED]\nLOOP=0\n" + cheques.map((c, i) =>
    `[c${i}]\nSAMPLE=0\nCODELINE=${c}\n` + (i === 2 ? "SKEW=2\n" : "")).join(""));
  const config = path.join(root, "service.ini");
  fs.writeFileSync(config, "[SERVICE]\nORIGINS=http://127.0.0.1:" + listed.address().port + "\n");
  child = spawn(service, ["--config", config, "--port", "0", "--device", "builtin"], {
    env: Object.assign({}, process.env, {
      KX72_VIRTUAL_FEED: feed, XDG_CONFIG_HOME: path.join(root, "config"),
      KX72_LOCK_DIR: root }),
    stdio: ["ignore", "ignore", "pipe"],
  });
  port = await new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      log += chunk;
      const m = /port (\d+)/.exec(log);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error("kx72-service ended: " + code + "\n" + log)));
  });
  token = fs.readFileSync(path.join(root, "config", "kx72", "service-token"), "utf8").trim();
});

after(async () => {
  if (browser) await browser.close();
  if (child) child.kill("SIGTERM");
  unlisted?.close();
  listed?.close();
  fs.rmSync(root, { recursive: true, force: true });
});

async function tellerPage() {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1100, height: 720 });
  await page.goto(`http://127.0.0.1:${port}/`);
  return page;
}

test("three cheques scanned with the image checks show as rows with images and findings", async () => {
  const page = await tellerPage();
  await page.type("#token", token);
  await page.click("#pairing button");
  await page.waitForFunction(() => document.querySelector("#status").textContent.startsWith("Paired"));
  await page.$eval("#count", (e) => { e.value = "3"; });
  await page.select("#font", "e13b");
  await page.click("#checks");
  await page.click("#scan");
  await page.waitForFunction(() => /3 documents scanned/.test(document.querySelector("#status").textContent),
                             { timeout: 60000 });
  assert.match(await page.$eval("#status", (e) => e.textContent), /1 failed image checks/);
  await page.waitForFunction(() => document.querySelectorAll("img.side[data-loaded]").length === 6,
                             { timeout: 20000 });
  const rows = await page.$$eval("#documents tbody tr", (trs) => trs.map((tr) => ({
    codeline: tr.querySelector(".codeline").textContent,
    pocket: tr.querySelector(".pocket").textContent,
    problems: tr.querySelector(".problems").textContent,
    images: [...tr.querySelectorAll("img.side")].map((img) => [img.naturalWidth, img.naturalHeight]),
  })));
  assert.equal(rows.length, 3);
  rows.forEach((row, i) => {
    assert.equal(row.codeline, cheques[i].replaceAll(" ", ""));  // the reader drops spaces
    assert.equal(row.pocket, i === 2 ? "0" : "1");
    assert.equal(/^skew \d/.test(row.problems), i === 2, row.problems);
    for (const [w, h] of row.images) assert.ok(w > 500 && h > 200, `image ${w}x${h}`);
  });
  if (shots) await page.screenshot({ path: path.join(shots, "teller-three-cheques.png") });
  await page.browserContext().close();
});

test("a page without the token is refused", async () => {
  const page = await tellerPage();
  await page.click("#scan");
  await page.waitForFunction(() => /Scan refused/.test(document.querySelector("#status").textContent));
  assert.match(await page.$eval("#status", (e) => e.textContent), /bearer token is needed/);
  assert.equal(await page.$$eval("#documents tbody tr", (trs) => trs.length), 0);
  if (shots) await page.screenshot({ path: path.join(shots, "teller-no-token.png") });
  await page.browserContext().close();
});

test("a page from an origin not on the list is refused, a listed one served", async () => {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  for (const [server, expected] of [[unlisted, /^refused$/], [listed, /^served /]]) {
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => document.title !== "waiting");
    assert.match(await page.title(), expected);
  }
  // The unlisted page's preflight got no CORS answer; the listed page's did.
  assert.match(log, /OPTIONS \/v1\/scanner\/status 403/);
  assert.match(log, /OPTIONS \/v1\/scanner\/status 204/);
  await context.close();
});
