/* The installer package and its installed size, included byte for byte. */
  .section .rodata
  .balign 16
  .global corvanite_carried_installer_begin
  .global corvanite_carried_installer_end
corvanite_carried_installer_begin:
  .incbin CARRIED_INSTALLER
corvanite_carried_installer_end:
  .global corvanite_carried_size_begin
  .global corvanite_carried_size_end
corvanite_carried_size_begin:
  .incbin CARRIED_SIZE
corvanite_carried_size_end:
  .section .note.GNU-stack,"",@progbits
