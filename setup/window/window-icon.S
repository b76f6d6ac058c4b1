/* The program's icon, shown by the task bar and the window switcher. */
  .section .rodata
  .balign 16
  .global corvanite_setup_icon_begin
  .global corvanite_setup_icon_end
corvanite_setup_icon_begin:
  .incbin SETUP_ICON
corvanite_setup_icon_end:
  .section .note.GNU-stack,"",@progbits
