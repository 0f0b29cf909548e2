# Turns each variant's firmware image file into read-only data of its program.
# Written in its own change.
