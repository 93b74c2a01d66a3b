#!/usr/bin/env bash
# Sobe o executável com `servir --porta 0`, faz uma entrada por senha e uma falha injetada pela
# administração, e encerra com SIGTERM: o processo precisa sair com 0.
set -euo pipefail
backend="$1"
pasta="$(mktemp -d)"
trap 'rm -rf "$pasta"' EXIT
chave="sb_publishable_teste-0000000000000000000000000"

"$backend" criar-conta --dados "$pasta" --email loja@exemplo.com --senha senha-boa \
    --radio "Rádio" >/dev/null
coproc SERVIDOR { exec "$backend" servir --dados "$pasta" --porta 0 --admin-porta 0 \
    --chave-publica "$chave" 2>/dev/null; }
pid=$SERVIDOR_PID
read -r linha <&"${SERVIDOR[0]}"
porta="${linha##*:}"
read -r linha <&"${SERVIDOR[0]}"
admin="${linha##*:}"
[[ "$porta" =~ ^[0-9]+$ && "$admin" =~ ^[0-9]+$ ]] || { echo "portas ilegíveis"; kill "$pid"; exit 1; }

status=$(curl -s -o "$pasta/entrada.json" -w '%{http_code}' -H "apikey: $chave" \
    -H 'Content-Type: application/json' -d '{"email":"loja@exemplo.com","password":"senha-boa"}' \
    "http://127.0.0.1:$porta/auth/v1/token?grant_type=password")
[[ "$status" == 200 ]] || { echo "entrada respondeu $status"; kill "$pid"; exit 1; }
grep -q '"access_token"' "$pasta/entrada.json" || { echo "sem access_token"; kill "$pid"; exit 1; }

curl -s -o /dev/null -d '{"caminho":"/functions/v1/app-sync","status":502,"vezes":1}' \
    "http://127.0.0.1:$admin/admin/falhas"
status=$(curl -s -o /dev/null -w '%{http_code}' -d '{}' "http://127.0.0.1:$porta/functions/v1/app-sync")
[[ "$status" == 502 ]] || { echo "falha injetada não veio: $status"; kill "$pid"; exit 1; }
status=$(curl -s -o /dev/null -w '%{http_code}' -d '{}' "http://127.0.0.1:$porta/functions/v1/app-sync")
[[ "$status" == 401 ]] || { echo "sem token devia dar 401, deu $status"; kill "$pid"; exit 1; }

kill -TERM "$pid"
wait "$pid"
