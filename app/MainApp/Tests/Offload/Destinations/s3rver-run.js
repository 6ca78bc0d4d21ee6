// Starts s3rver's command line from the path in S3RVER_CLI with this process's arguments.
require(process.env.S3RVER_CLI).parseAsync(process.argv);
