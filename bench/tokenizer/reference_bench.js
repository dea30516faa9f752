// Load time and encoding speed of the reference tokenizer (npm
// @anush008/tokenizers) on a file and a text file, as one JSON line.
// Usage: node reference_bench.js TOKENIZER_JSON TEXT_FILE NODE_MODULES
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [tokenizerPath, textPath, modulesDir] = process.argv.slice(2);
  const { Tokenizer } = require(path.join(modulesDir, '@anush008/tokenizers'));
  const lines = fs.readFileSync(textPath, 'utf8').split('\n').filter((l) => l.length > 0);
  let best = Infinity;
  let tokenizer;
  for (let i = 0; i < 3; ++i) {
    const t0 = process.hrtime.bigint();
    tokenizer = Tokenizer.fromFile(tokenizerPath);
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  let bytes = 0;
  let tokens = 0;
  const t1 = process.hrtime.bigint();
  for (let round = 0; round < 20; ++round) {
    for (const line of lines) {
      const enc = await tokenizer.encode(line, null, { addSpecialTokens: false });
      tokens += enc.getIds().length;
      bytes += Buffer.byteLength(line);
    }
  }
  const seconds = Number(process.hrtime.bigint() - t1) / 1e9;
  console.log(JSON.stringify({ load_ms: best, phrases_per_s: (lines.length * 20) / seconds,
                               mb_per_s: bytes / seconds / 1e6, tokens }));
}
main().catch((e) => { console.error(e); process.exit(1); });
