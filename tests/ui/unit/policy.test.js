// The joined page against the policy sent with it: the policy allows exactly the page's inline
// scripts by hash, and the markup carries nothing the policy would have to allow otherwise.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { pageHtml, pagePolicy, inlineScripts } = require('../harness/page_source');

const directives = (policy) =>
  Object.fromEntries(policy.split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...values]) => [name, values]));

test('the policy allows the two inline scripts by their SHA-256 hashes and nothing else', () => {
  const scripts = inlineScripts(pageHtml());
  assert.equal(scripts.length, 2, 'the head script and the body script');
  const hashes = scripts.map((s) => `'sha256-${crypto.createHash('sha256').update(s, 'utf8').digest('base64')}'`);
  assert.deepEqual(directives(pagePolicy()), {
    'default-src': ["'self'"],
    'script-src': hashes,
    'style-src': ["'unsafe-inline'"],
    'connect-src': ["'self'"],
    'img-src': ["'self'", 'data:'],
    'frame-ancestors': ["'none'"],
    'base-uri': ["'none'"],
    'form-action': ["'none'"],
  });
});

test('the markup has no event-handler attributes, no script addresses and no other scripts', () => {
  const markup = pageHtml().replace(/<script>[\s\S]*?<\/script>/g, '').replace(/<style>[\s\S]*?<\/style>/g, '');
  assert.deepEqual(markup.match(/\son[a-z]+\s*=/gi), null);
  assert.deepEqual(markup.match(/javascript:/gi), null);
  assert.deepEqual(markup.match(/<script/gi), null);
});
