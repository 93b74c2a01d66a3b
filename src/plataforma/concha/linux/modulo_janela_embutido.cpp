// Os bytes do módulo da janela dentro do executável, lidos por
// concha_janela.cpp. Só o executável do programa liga este arquivo.
#ifndef ZAFO_MODULO_JANELA
#error "falta ZAFO_MODULO_JANELA: o caminho do módulo da janela"
#endif

__asm__(".section .rodata\n"
        ".global zafo_modulo_janela_inicio\n"
        ".type zafo_modulo_janela_inicio, @object\n"
        ".balign 64\n"
        "zafo_modulo_janela_inicio:\n"
        ".incbin \"" ZAFO_MODULO_JANELA "\"\n"
        ".global zafo_modulo_janela_fim\n"
        ".type zafo_modulo_janela_fim, @object\n"
        "zafo_modulo_janela_fim:\n"
        ".previous\n");
