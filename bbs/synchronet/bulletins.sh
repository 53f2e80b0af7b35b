# Run by Synchronet's timed event VELMBULL in the game's directory
# (xtrn/velmora): the ten best living players as a plain and a colour
# bulletin, both from one read of the player file, into text/menu.
mkdir -p ../../text/menu &&
exec velmlist --alive --top 10 --bulletin --output ../../text/menu/velmora.asc \
  --bulletin --colour --output ../../text/menu/velmora.ans
