#!/usr/bin/env bash
# Gera a rádio de demonstração curta e publica: a publicação confere cada regra do manifesto
# e o SHA-256 de cada áudio, então um manifesto inválido faz este teste falhar.
set -euo pipefail
gerador="$1"
backend="$2"
pasta="$(mktemp -d)"
trap 'rm -rf "$pasta"' EXIT

"$gerador" "$pasta/radio" --curto 2>"$pasta/gerador.log" || { cat "$pasta/gerador.log"; exit 1; }
quantas=$(find "$pasta/radio" -name '*.opus' | wc -l)
[[ "$quantas" -eq 13 ]] || { echo "esperava 13 faixas, vieram $quantas"; exit 1; }
for arquivo in "$pasta"/radio/*.opus; do
    opusinfo "$arquivo" >/dev/null || { echo "não é Opus: $arquivo"; exit 1; }
done
for tipo in musica musica_marca comercial vinheta aviso; do
    grep -q "\"tipo\": \"$tipo\"" "$pasta/radio/manifesto.json" || { echo "falta o tipo $tipo"; exit 1; }
done

radio=$("$backend" criar-conta --dados "$pasta/dados" --email demo@exemplo.com --senha demo1234 \
    --radio "Rádio Demo" | awk 'NR == 2 { print $1 }')
[[ -n "$radio" ]] || { echo "criar-conta não mostrou o id da rádio"; exit 1; }
saida=$("$backend" publicar --dados "$pasta/dados" --radio "$radio" --pasta "$pasta/radio")
echo "$saida"
[[ "$saida" == *"versão 1"* ]] || { echo "a publicação não saiu como versão 1"; exit 1; }
[[ "$saida" != *"aviso:"* ]] || { echo "a publicação gerou avisos"; exit 1; }
