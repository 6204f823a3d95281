#!/usr/bin/env bash
# Every page of the program is sent with a Content-Security-Policy: a script that got into a
# page can neither run inline script nor evaluate text nor load a plug-in object, and the
# page reports each attempt as a violation; the page's own inline scripts run.
source "$(dirname "$0")/lib.sh"

start_server
run_eval "$NK_SOURCE_DIR/tests/e2e/csp-eval.js" "$E2E_TMP/r.json"
cp "$E2E_TMP/r.json" "$ARTIFACTS/csp-result.json"
expect_table "$E2E_TMP/r.json" <<'TABLE'
the page's policy|String(r.policy).startsWith("script-src 'self' 'sha256-") && r.policy.includes("object-src 'none'")|true
no evaluation allowed|String(r.policy).includes("unsafe")|false
an injected inline script does not run|r.injectedRan|0
eval is refused|r.evalOutcome|EvalError
so is the Function constructor|r.functionOutcome|EvalError
each attempt is reported|JSON.stringify(r.violations)|["object-src","script-src","script-src-elem"]
the page's own inline head script ran|r.headScriptRan|true
TABLE
echo "csp: ok"
