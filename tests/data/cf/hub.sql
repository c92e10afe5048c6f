-- Hub of the CF structure tests: group GRP1 as a data-sharing group in
-- clusters CLU1 and CLU2 and as a shared-queue group in CLU1, GRP2 in CLU1,
-- an off-line group, and two agents on real nodes RN01 and RN02 (listed in
-- that order, so RN01's agent is asked first).  The shared-queue group lists
-- a real node of its own: the node lists keep one group record per real
-- node, cluster and group name, whatever the group's kind.
INSERT INTO INODESTS (NODE, NODETYPE, Z9ONLINE, AFFINITIES) VALUES
  ('GRP1:CLU1:DSGROUP', 'V', 'Y', '00G0000000000000000000000000000000000000000'),
  ('GRP1:CLU2:DSGROUP', 'V', 'Y', '00G0000000000000000000000000000000000000000'),
  ('GRP1:CLU1:SQGROUP', 'V', 'Y', '00G0000000000000000000000000000000000000000'),
  ('GRP2:CLU1:DSGROUP', 'V', 'Y', '00G0000000000000000000000000000000000000000'),
  ('GRP3:CLU1:DSGROUP', 'V', 'N', '00G0000000000000000000000000000000000000000'),
  ('HVTXMA:SYS1:HOS', 'V', 'Y', '00G0000000000000000000000000000000000000000'),
  ('HVTXMB:SYS2:HOS', 'V', 'Y', '00G0000000000000000000000000000000000000000');
INSERT INTO TNODELST (NODE, NODETYPE, NODELIST) VALUES
  ('RN01', 'V', 'GRP1:CLU1:DSGROUP'),
  ('RN03', 'V', 'GRP1:CLU2:DSGROUP'),
  ('RN04', 'V', 'GRP1:CLU1:SQGROUP'),
  ('RN02', 'V', 'GRP2:CLU1:DSGROUP'),
  ('RN01', 'V', 'GRP3:CLU1:DSGROUP'),
  ('RN01', 'V', 'HVTXMA:SYS1:HOS'),
  ('RN02', 'V', 'HVTXMB:SYS2:HOS');
