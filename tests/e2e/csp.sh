#!/usr/bin/env bash
# Every page of the program is sent with a Content-Security-Policy: a script that got into a
# page can neither run inline script nor evaluate text nor load a plug-in object, frame
# another page or read a local file, and the page reports each attempt as a violation; the
# page's own inline scripts run and it reaches the loopback servers. Only the documentation
# page frames, and only the documentation site.
source "$(dirname "$0")/lib.sh"

start_server
run_eval "$NK_SOURCE_DIR/tests/e2e/csp-eval.js" "$E2E_TMP/r.json"
cp "$E2E_TMP/r.json" "$ARTIFACTS/csp-result.json"
expect_table "$E2E_TMP/r.json" <<'TABLE'
the page's policy|String(r.policy).startsWith("script-src 'self' 'sha256-") && r.policy.includes("object-src 'none'")|true
no evaluation allowed|String(r.policy).includes("unsafe")|false
no frames on the home page|String(r.policy).split("; ").includes("frame-src 'none'")|true
connections over the network schemes|String(r.policy).split("; ").includes("connect-src 'self' http: https: ws: wss:")|true
an injected inline script does not run|r.injectedRan|0
eval is refused|r.evalOutcome|EvalError
so is the Function constructor|r.functionOutcome|EvalError
a local file is not read|r.fileOutcome|TypeError
a frame of another origin or of the program's own is refused|JSON.stringify(r.blocked["frame-src"].map((u) => u.replace(/:\d+$/, ":PORT")).sort())|["app://localhost/login","http://127.0.0.1:PORT"]
the refused frame never reached its server|r.framedHits|0
and the file read is reported|JSON.stringify(r.blocked["connect-src"])|["file"]
each attempt is reported|JSON.stringify(r.violations)|["connect-src","frame-src","object-src","script-src","script-src-elem"]
the loopback server is reached|r.loopbackOutcome|status 200
the page's own inline head script ran|r.headScriptRan|true
TABLE

# The documentation page in a frame of the main window, which only this run may show.
NK_TEST_FRAME_SOURCES="'self'" run_eval "$NK_SOURCE_DIR/tests/e2e/csp-docs-eval.js" "$E2E_TMP/d.json"
cp "$E2E_TMP/d.json" "$ARTIFACTS/csp-docs-result.json"
expect_table "$E2E_TMP/d.json" <<'TABLE'
the documentation page's frame|String(r.site).split("?")[0]|https://docs.pelutv.app/getting-started/
its policy frames the site (and what this run adds)|String(r.policy).split("; ").includes("frame-src https://docs.pelutv.app 'self'")|true
the site is framed without a violation, another origin is refused|JSON.stringify(Object.keys(r.blocked))|["frame-src"]
what was refused|JSON.stringify(r.blocked["frame-src"].map((u) => u.replace(/:\d+$/, ":PORT")))|["http://127.0.0.1:PORT"]
the refused frame never reached its server|r.framedHits|0
TABLE
echo "csp: ok"
