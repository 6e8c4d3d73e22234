"""The parts of the stack's update engine; bin/norba-update beside this folder is its one command.

common    constants, output, the test pause, small files, the lock, work folders
fsat      the stack's files reached relative to an open folder, never through a link
links     where links lead once a command is done (LinkView), the links read on disk, their limits
tarreader the tar format read header by header within bounds
archive   the archive's copy, signature, entry checks and manifest
plan      the entries and removals played through before anything is written
servers   the servers' state and the control script
journal   the backup of a stack update, putting it back, the rollback after a failure
update    the commands apply and rollback
core      the commands install-core and remove-core
"""
