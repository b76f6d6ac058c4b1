# Shared by the real-window scripts (sourced): the drop of every card folder of
# a shoot, as the text/uri-list the window test host delivers.
drop_of_cards() { # SHOOT
  local card list=""
  for card in "$1"/*/; do
    card=$(realpath "$card")
    list+="file://$(printf '%s' "$card" | jq -sRr @uri | sed 's/%2F/\//g')"$'\r\n'
  done
  printf '%s' "$list"
}
