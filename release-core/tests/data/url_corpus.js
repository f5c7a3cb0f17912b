// Parses every [input, base] pair of a URL corpus with Node's built-in URL and writes the
// results as JSON, for the C++ parser's cross-check.
// Usage: node url_corpus.js CORPUS.json RESULTS.json
'use strict';
const fs = require('fs');

const [corpusPath, resultsPath] = process.argv.slice(2);
const corpus = JSON.parse(fs.readFileSync(corpusPath, 'utf8'));
const results = corpus.map(([input, base]) => {
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    return {
      input, base, ok: true, href: url.href, host: url.host, port: url.port,
      pathname: url.pathname, search: url.search, hash: url.hash,
    };
  } catch (error) {
    return { input, base, ok: false };
  }
});
// Written under another name first, so a reader never sees half a file.
fs.writeFileSync(resultsPath + '.tmp', JSON.stringify(results));
fs.renameSync(resultsPath + '.tmp', resultsPath);
