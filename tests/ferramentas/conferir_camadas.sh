#!/usr/bin/env bash
# scripts/conferir-camadas contra árvores pequenas montadas aqui, com a tabela
# de verdade: cada caso é um arquivo com uma inclusão e o que se espera.
set -uo pipefail
raiz_projeto=$(cd "$(dirname "$0")/../.." && pwd)
trabalho=$(mktemp -d)
trap 'rm -rf "$trabalho"' EXIT

falhas=0
# caso ARQUIVO INCLUSAO ESPERADO(passa|falha) [TABELA]
caso() {
  local arquivo=$1 incluido=$2 esperado=$3 tabela=${4:-$raiz_projeto/src/camadas.txt}
  local arvore=$trabalho/$RANDOM$RANDOM
  mkdir -p "$arvore/$(dirname "$arquivo")"
  cp "$tabela" "$arvore/camadas.txt"
  printf '#include "%s"\n' "$incluido" >"$arvore/$arquivo"
  local obtido=passa
  "$raiz_projeto/scripts/conferir-camadas" "$arvore" >"$trabalho/saida" 2>&1 || obtido=falha
  if [[ $obtido != "$esperado" ]]; then
    echo "FALHOU: $arquivo incluindo $incluido: esperado $esperado, deu $obtido"
    cat "$trabalho/saida"
    falhas=$((falhas + 1))
  fi
}

caso sincronizacao/a.cpp historico/fila.hpp passa
caso sincronizacao/a.cpp sincronizacao/b.hpp passa
caso app/a.cpp plataforma/concha/concha.hpp passa
caso plataforma/concha/linux/a.cpp plataforma/linux/b.hpp passa
caso ponte/a.cpp sincronizacao/ciclo.hpp falha
caso intensidade/a.cpp sincronizacao/limpeza.hpp falha
caso plataforma/a.cpp plataforma/concha/concha.hpp falha
caso base/a.cpp plataforma/arquivos.hpp falha
caso app/a.cpp plataforma/linux/arquivos.cpp falha
caso app/a.cpp plataforma/concha/linux/concha_gtk.hpp falha
caso app/a.cpp terceiros/x.hpp falha
caso terceiros/a.cpp base/log.hpp falha

# Uma tabela em que uma camada usa outra de uma linha de baixo (um círculo possível).
printf 'base\ncofre base api\napi base\n' >"$trabalho/tabela-ruim"
caso cofre/a.cpp base/x.hpp falha "$trabalho/tabela-ruim"

if ((falhas)); then
  echo "$falhas caso(s) falharam"
  exit 1
fi
echo "conferir-camadas: todos os casos deram o esperado"
